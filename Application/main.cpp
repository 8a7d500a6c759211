// varnelo: fits an atomic structure into a density map.  Runs the stages of
// one fit in order, from the banner to the timings table; after each stage
// the time since the previous mark goes into the timings entry opened by the
// latest section title.

#include <malloc.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <memory>
#include <string>
#include <vector>

#include "Application/Banner.h"
#include "Application/KordiThreads.h"
#include "Application/LibraryReserves.h"
#include "Application/KordiZarvine.h"
#include "Application/MemoryEstimate.h"
#include "Application/ProcessStart.h"
#include "Application/RunError.h"
#include "IO/MachineMemory.h"
#include "IO/cTimer.h"

namespace {

// Runs one worker per slot of the driver; the runner is handed back, to be
// kept until the end of the run.
template <class Thread>
std::unique_ptr<ParallelRunner<Thread>> runOnEverySlot(KordiZarvine& kordi) {
    auto runner = std::make_unique<ParallelRunner<Thread>>(kordi.getNThread());
    for (std::size_t i = 0; i < runner->size(); ++i) (*runner)[i].setKordi(&kordi);
    runner->run();
    return runner;
}

// Runs before any library is initialised (see ProcessStart.h).
__attribute__((section(".preinit_array"), used)) void (*const kPrepareProcessBeforeLibraries)(int, char**, char**) =
    &prepareProcessBeforeLibraries;

// Ends the console line of an interrupted progress bar before the message.
void reportFailure(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
}

int runFit(int argc, char** argv, cSequentialTimer& timer) {
    KordiZarvine kordi(argc, argv, 80);
    // Declared after the driver, so that a run that fails ends their
    // progress lines before the driver removes what it did not commit.
    std::unique_ptr<ParallelRunner<KordiZeroPaddThread>> zeroPadding;
    std::unique_ptr<ParallelRunner<KordiInitCrossCorrelationThread>> initialisation;
    std::unique_ptr<DynamicParallelForEach<KordiRotationThread>> scan;
    std::unique_ptr<DynamicParallelForEach<KordiRefineConformationThread>> refinement;

    cInfo& log = kordi.getLog();
    const auto mark = [&]() { log.saveTimeInterval(timer.getTimeInterval()); };
    const std::uint64_t nThread = kordi.getNThread();

    printHeader(80);
    kordi.initThreaded();

    kordi.loadEdm();
    mark();
    kordi.loadPdb();
    mark();
    kordi.checkFeasibility();

    log.mQuiet = true;
    kordi.buildHessian();
    mark();
    kordi.performNMA();
    mark();
    log.mQuiet = false;

    kordi.computeStructureEdm(timer);
    mark();
    kordi.zeroPadd();
    // The window was found before the run was judged, since it decides the
    // size of the scan's buffers; its time belongs to this stage.
    log.saveTimeInterval(timer.getTimeInterval() + kordi.getWindowSearchSeconds());
    kordi.warnAtomsOutsideScanGrid();

    log.printInfo(" Zero padding the local grids and densities ");
    zeroPadding = runOnEverySlot<KordiZeroPaddThread>(kordi);
    mark();

    kordi.initCrossCorrelation(true);
    mark();

    log.printInfo(" Initializing the local Cross Correlation function ");
    initialisation = runOnEverySlot<KordiInitCrossCorrelationThread>(kordi);
    mark();

    const std::vector<std::array<double, 3>> angles = kordi.getEulerAngles();
    mark();

    const FittingWorkflow& workflow = kordi.getWorkflow();
    if (workflow.m_multistep.getValue()) {
        // The off-grid moves of the scan need the trust region; its time goes
        // into the next mark.
        log.printInfo(" Optimizing the sof-max solution ");
        kordi.initThreadedRefineTopConformations();
    }

    log.printInfo((" Scaning " + std::to_string(angles.size()) + " rotations ").c_str());
    scan = std::make_unique<DynamicParallelForEach<KordiRotationThread>>(nThread, angles.size());
    for (std::size_t i = 0; i < scan->getRunner().size(); ++i)
        scan->getRunner()[i].setContext(&kordi, angles.data());
    scan->getRunner().run();
    mark();

    kordi.mergeConformationOpt();
    mark();
    kordi.refuseEmptyResult();

    const bool clustering = workflow.useClustering();
    if (clustering) {
        kordi.clusterSolutions();
        mark();
    }

    log.printInfo(" Saving solutions ");
    kordi.saveTopSolution(Kordi::RIGID_SOLUTION_NAME);
    kordi.saveInputCopies();
    mark();

    log.printInfo(" Optimizing the top solutions ");
    kordi.initThreadedRefineTopConformations();
    const auto refinedCount = [&]() { return clustering ? kordi.getNClusteres() : kordi.getNSolutions(); };
    refinement = std::make_unique<DynamicParallelForEach<KordiRefineConformationThread>>(nThread, refinedCount());
    for (std::size_t i = 0; i < refinement->getRunner().size(); ++i) refinement->getRunner()[i].setKordi(&kordi);
    refinement->getRunner().run();
    mark();

    // Without solutions nothing was refined, so nothing failed either.
    const unsigned long refined = refinedCount();
    const double nonConvexShare =
        refined == 0 ? 0.0 : static_cast<double>(kordi.getNonConvexCount()) / static_cast<double>(refined) * 100.0;
    log.printInfo("non-convex problem", nonConvexShare, "%");

    log.printInfo(" Saving optimized solutions ");
    kordi.saveTopSolution(Kordi::SOLUTION_NAME);
    mark();
    // Every result file is complete: they take their names together, and
    // the run log records the run in the same step.
    const std::string runLogFailure = kordi.commitResultsWithRunLog();

    log.setTotalTime(timer.getTime());
    log.printTimings();
    // The loops end their progress lines after the table, then a run log
    // that could not take the block is reported.
    refinement.reset();
    scan.reset();
    initialisation.reset();
    zeroPadding.reset();
    if (!runLogFailure.empty()) throw RunError(runLogFailure);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    endWithoutWaitingForBlasThreads();
    // Large buffers (maps, spectra, derivative maps) go to and from the
    // system one by one.  glibc would otherwise raise its threshold for
    // that to the size of the first such buffer freed and take the later
    // ones from the heap, where freed maps stay resident: the peak of a run
    // with modes grew by a fifth beyond what it holds.
    mallopt(M_MMAP_THRESHOLD, kSeparateMappingBytes);
    // Started before the driver: the first timings entry includes parsing,
    // the banner and the slot allocation.
    cSequentialTimer timer;
    try {
        return runFit(argc, argv, timer);
    } catch (const RunError& e) {
        reportFailure(e.what());
    } catch (const std::bad_alloc&) {
        // The estimate that the run was judged by fell short, or something
        // else took the memory meanwhile.
        const AddressSpaceLimit limit = addressSpaceLimit();
        std::string message = "Error: out of memory: the run could not allocate the memory it needed";
        if (limit.isSet())
            message += " within the " + formatBytes(limit.bytes) + " of its memory limit (" + limit.name + ")";
        reportFailure(message + blasPoolShortageNote() + "; it stops without results");
    } catch (const std::exception& e) {
        // Some components word their own "Error: ..." message; the prefix
        // stands once.
        const std::string what = e.what();
        reportFailure(what.rfind("Error", 0) == 0 ? what : "Error: " + what);
    }
    return 1;
}
