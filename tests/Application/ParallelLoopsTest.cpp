/*
 * Checks how the static and dynamic loops share indices among worker threads, how the progress bar
 * is drawn, and how a failure in a worker comes back to the caller. The worker types here derive
 * from the application's thread classes: a loop builds them, the test reaches them through
 * getRunner() to attach a StepLog, and run() then drives the steps that fill it. The log has to be
 * attached before run() and outlive it, because the workers write through a bare pointer. The bar
 * goes to standard output, so the tests capture that stream and let a loop be destroyed before
 * they compare its text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Application/BaseThread.h"
#include "Application/DynamicParallelForEach.h"
#include "Application/ParallelRunner.h"
#include "Application/ProgressBar.h"
#include "Application/RunError.h"
#include "Application/StaticParallelForEach.h"

namespace {

// The bar as drawn for a filled length n and a percentage.
std::string bar(int n, int percent) {
    // The drawn width stays at 70 cells: the arrow head takes one, so n = 17 gives 17 signs, the
    // head and 52 blanks. At n = 70 no cell is left for the head. The carriage return lets the
    // next bar overwrite this one.
    std::string s = "[" + std::string(static_cast<std::size_t>(n), '=');
    if (n < 70) s += ">" + std::string(static_cast<std::size_t>(69 - n), ' ');
    return s + "] " + std::to_string(percent) + " %\r";
}

// Per worker, the indices its steps saw, in order; a step of index
// `failAt` throws.
struct StepLog {
    // A worker appends only to the inner vector of its own index, so the steps need no lock. The
    // outer vector must be sized to the number of workers before the run.
    std::vector<std::vector<unsigned long>> steps;
    // The largest unsigned long, an index these tests do not reach, so no step fails unless a test
    // sets this.
    unsigned long failAt = ~0ul;
};

// A worker of either loop that logs its steps; the static loop's indices are
// called steps, the dynamic loop's tasks.
template <class Worker>
class RecordingThread : public Worker {
public:
    using Worker::Worker;
    void setLog(StepLog* log) { m_log = log; }

protected:
    void doStep(unsigned long k) override {
        // Logged before the throw, so the failing index is still the last entry of its worker's
        // list.
        m_log->steps[this->m_index].push_back(k);
        if (k == m_log->failAt) throw std::runtime_error(kKind + std::to_string(k) + " failed");
    }

private:
    static constexpr const char* kKind = std::is_base_of<StaticForEachThread, Worker>::value ? "step " : "task ";
    StepLog* m_log = nullptr;
};

using RecordingStaticThread = RecordingThread<StaticForEachThread>;
using RecordingDynamicThread = RecordingThread<DynamicForEachThread>;

// A worker whose thread cannot be started when its index is refused: the
// runner calls the worker type's own run, which stands in for a failing
// thread creation.
class UnstartableThread : public RecordingStaticThread {
public:
    using RecordingStaticThread::RecordingStaticThread;
    // Returning false without reaching BaseThread::run leaves this worker without a thread, so its
    // doStep is not called.
    bool run() { return m_index == refused ? false : BaseThread::run(); }
    static unsigned long refused;
};
unsigned long UnstartableThread::refused = 1;

// Serves both kinds of loop, as it needs only getRunner(). The log is handed back only when run()
// returns normally, so the tests of failing steps build their own.
template <typename Loop>
StepLog runLoop(Loop& loop, std::size_t workers) {
    StepLog log;
    log.steps.resize(workers);
    for (std::size_t i = 0; i < loop.getRunner().size(); ++i) loop.getRunner()[i].setLog(&log);
    loop.getRunner().run();
    return log;
}

using Block = std::pair<unsigned long, unsigned long>;

// The end is exclusive, so the block {10, 10} gives an empty list.
std::vector<unsigned long> range(Block b) {
    std::vector<unsigned long> v;
    for (unsigned long k = b.first; k < b.second; ++k) v.push_back(k);
    return v;
}

}  // namespace

TEST(StaticParallelForEach, OneContiguousBlockPerWorker) {
    struct Case {
        unsigned long count;
        std::vector<Block> blocks;  // one per worker
    };
    // The block length is the count divided by the number of workers, rounded up. 10 over 4 gives
    // 3, which leaves one index for the last worker; 10 over 8 gives 2, so five workers take
    // everything and three are left with an empty block.
    const std::vector<Case> cases = {
        {10, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {10, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 10}, {10, 10}, {10, 10}}},
        {3, {{0, 3}}},
        {2, {{0, 1}, {1, 2}, {2, 2}}},
        {0, {{0, 0}, {0, 0}, {0, 0}}},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        StepLog log;
        {
            // The closing newline is written when the loop is destroyed, so this scope has to end
            // before the captured text is read. The log lives outside it for the checks below.
            StaticParallelForEach<RecordingStaticThread> loop(c.blocks.size(), c.count);
            log = runLoop(loop, c.blocks.size());
        }
        const std::string out = testing::internal::GetCapturedStdout();
        for (std::size_t i = 0; i < c.blocks.size(); ++i)
            EXPECT_EQ(log.steps[i], range(c.blocks[i])) << c.count << " indices, worker " << i;
        if (c.count == 0) {
            EXPECT_EQ(out, "\n");  // no bar, only the closing newline
        } else {
            // Keeps the unsigned subtraction in the next check from wrapping. Only the tail is
            // compared: the full bar has to come last, in whatever order the workers finish.
            ASSERT_GE(out.size(), bar(70, 100).size() + 1);
            EXPECT_EQ(out.substr(out.size() - bar(70, 100).size() - 1), bar(70, 100) + "\n");
        }
    }
}

TEST(StaticParallelForEach, BarFollowsTheSharedStepCounter) {
    testing::internal::CaptureStdout();
    {
        StaticParallelForEach<RecordingStaticThread> loop(1, 4);
        runLoop(loop, 1);
    }
    // The filled length is 70 times the fraction, rounded down: 1/4 gives 17.5 and draws 17, 3/4
    // gives 52.5 and draws 52.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              bar(17, 25) + bar(35, 50) + bar(52, 75) + bar(70, 100) + "\n");
}

TEST(ProgressBar, RedrawsOnlyWhenTheFilledLengthChanges) {
    testing::internal::CaptureStdout();
    ProgressBar progress(1000);
    progress.update(1);    // 0.07 cells: the empty bar, drawn once
    progress.update(2);    // still 0 cells: nothing
    progress.update(15);   // 1.05 cells
    progress.update(999);  // 69.93 cells
    progress.update(1000);
    // The percentage is rounded down as well: 15 of 1000 is 1.5 and shows 1, 999 of 1000 is 99.9
    // and shows 99.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), bar(0, 0) + bar(1, 1) + bar(69, 99) + bar(70, 100));

    testing::internal::CaptureStdout();
    ProgressBar empty(0);
    empty.update(0);  // 0/0 has no fraction
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(DynamicParallelForEach, PoolHandsOutAscendingIndices) {
    testing::internal::CaptureStdout();
    StepLog single, shared, none;
    {
        DynamicParallelForEach<RecordingDynamicThread> one(1, 5);
        single = runLoop(one, 1);
        DynamicParallelForEach<RecordingDynamicThread> four(4, 200);
        shared = runLoop(four, 4);
        DynamicParallelForEach<RecordingDynamicThread> zero(3, 0);
        none = runLoop(zero, 3);
    }
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(single.steps[0], (std::vector<unsigned long>{0, 1, 2, 3, 4}));
    // Whichever worker takes a task, each takes them in ascending order and
    // every task is taken once.
    std::vector<unsigned long> all;
    for (const auto& steps : shared.steps) {
        EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
        all.insert(all.end(), steps.begin(), steps.end());
    }
    std::sort(all.begin(), all.end());
    // Comparing the sorted union with 0 to 199 catches a task taken twice as well as one left out.
    EXPECT_EQ(all, range({0, 200}));
    for (const auto& steps : none.steps) EXPECT_TRUE(steps.empty());
    // The single worker's bar: 1/5 .. 5/5, then the loops' newlines.
    const std::string singleBars = bar(14, 20) + bar(28, 40) + bar(42, 60) + bar(56, 80) + bar(70, 100);
    EXPECT_EQ(out.substr(0, singleBars.size()), singleBars);
    // The three loops are destroyed together at the end of the scope, so their newlines stand in a
    // row after the last bar.
    EXPECT_EQ(out.substr(out.size() - 3), "\n\n\n");
}

TEST(ParallelLoops, WorkerExceptionReachesTheCaller) {
    testing::internal::CaptureStdout();
    {
        StaticParallelForEach<RecordingStaticThread> loop(1, 10);
        StepLog log;
        log.steps.resize(1);
        log.failAt = 3;
        loop.getRunner()[0].setLog(&log);
        try {
            loop.getRunner().run();
            ADD_FAILURE() << "the failed step was not reported";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "step 3 failed");
        }
        // The worker stopped at the failure.
        EXPECT_EQ(log.steps[0], (std::vector<unsigned long>{0, 1, 2, 3}));
    }
    {
        DynamicParallelForEach<RecordingDynamicThread> loop(1, 10);
        StepLog log;
        log.steps.resize(1);
        log.failAt = 2;
        loop.getRunner()[0].setLog(&log);
        EXPECT_THROW(loop.getRunner().run(), std::runtime_error);
        EXPECT_EQ(log.steps[0], (std::vector<unsigned long>{0, 1, 2}));
    }
    {
        // Several workers, one fails: the others are joined before the
        // exception leaves run, and it is the failing worker's.
        DynamicParallelForEach<RecordingDynamicThread> loop(4, 1000);
        // Declared after the loop and so destroyed before it: a worker still running once run()
        // has thrown would write into a dead vector. Which worker draws task 500 is not fixed, so
        // only the message is compared.
        StepLog log;
        log.steps.resize(4);
        log.failAt = 500;
        for (std::size_t i = 0; i < 4; ++i) loop.getRunner()[i].setLog(&log);
        try {
            loop.getRunner().run();
            ADD_FAILURE() << "the failed task was not reported";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "task 500 failed");
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST(ParallelLoops, UnstartedWorkerEndsTheStage) {
    testing::internal::CaptureStdout();
    StepLog log;
    log.steps.resize(3);
    {
        // Nine indices over three workers make blocks of three. Worker 1 is refused, and its
        // indices 3 to 5 are not passed on to the others; worker 2 is still started after that
        // failure.
        StaticParallelForEach<UnstartableThread> loop(3, 9);
        for (std::size_t i = 0; i < 3; ++i) loop.getRunner()[i].setLog(&log);
        try {
            loop.getRunner().run();
            ADD_FAILURE() << "the missing worker was not reported";
        } catch (const RunError& e) {
            EXPECT_STREQ(e.what(), "Error: could not start worker thread 1 of 3");
        }
    }
    testing::internal::GetCapturedStdout();
    // The workers that started ran their whole blocks and were joined.
    EXPECT_EQ(log.steps[0], range({0, 3}));
    EXPECT_TRUE(log.steps[1].empty());
    EXPECT_EQ(log.steps[2], range({6, 9}));
}

namespace {

// Adds to a shared total under the runner's mutex.
class CountingThread : public BaseThread {
public:
    using BaseThread::BaseThread;
    // Static, so both counters are shared by all instances and carry over from run to run. A test
    // has to set them first, and seen needs an entry per worker because at() throws beyond its
    // size.
    static std::uint64_t total;
    static std::vector<int> seen;

protected:
    void runInternal() override {
        for (int n = 0; n < 20000; ++n) {
            // Taken anew for each increment, so that the workers really contend. With a mutex of
            // their own instead of a shared one, increments could be lost and the total would fall
            // short.
            std::lock_guard<Mutex> lock(*m_mutex);
            ++total;
        }
        std::lock_guard<Mutex> lock(*m_mutex);
        ++seen.at(m_index);
    }
};
std::uint64_t CountingThread::total = 0;
std::vector<int> CountingThread::seen;

// Leaves its thread through BaseThread::exit before the end of its work.
class ExitingThread : public BaseThread {
public:
    using BaseThread::BaseThread;
    bool before = false;
    bool after = false;

protected:
    void runInternal() override {
        before = true;
        // Does not return, so the assignment below is not reached.
        BaseThread::exit();
        after = true;
    }
};

}  // namespace

TEST(ParallelRunner, EveryWorkerRunsOnceUnderOneSharedMutex) {
    CountingThread::total = 0;
    CountingThread::seen.assign(6, 0);
    ParallelRunner<CountingThread> runner(6);
    ASSERT_EQ(runner.size(), 6u);
    for (std::size_t i = 0; i < runner.size(); ++i) EXPECT_EQ(runner[i].getIndex(), i);
    EXPECT_EQ(runner.run(), std::vector<bool>(6, true));
    EXPECT_EQ(CountingThread::total, 6u * 20000u);
    EXPECT_EQ(CountingThread::seen, std::vector<int>(6, 1));

    // A second run of the same workers.
    EXPECT_EQ(runner.run(), std::vector<bool>(6, true));
    // The total is not reset between the runs, so it goes from 120000 to 240000.
    EXPECT_EQ(CountingThread::total, 12u * 20000u);

    ParallelRunner<CountingThread> empty(0);
    EXPECT_TRUE(empty.run().empty());
}

TEST(ParallelRunner, ExitEndsOnlyTheWorkersThread) {
    ParallelRunner<ExitingThread> runner(2);
    EXPECT_EQ(runner.run(), std::vector<bool>(2, true));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(runner[i].before);
        EXPECT_FALSE(runner[i].after);
        // Leaving through exit() counts as a normal end: run() reports true for the worker and no
        // error is kept.
        EXPECT_FALSE(runner[i].getError());
    }
}

TEST(ParallelLoops, IndicesWithoutWorkersAreRefused) {
    // Refused on construction, before any run. The reverse, workers without indices, is accepted,
    // as the cases with a count of 0 show.
    EXPECT_THROW(StaticParallelForEach<RecordingStaticThread>(0, 5), std::invalid_argument);
    EXPECT_THROW(DynamicParallelForEach<RecordingDynamicThread>(0, 5), std::invalid_argument);
}
