/*
 * Checks a TCLAP command line from the words a user types, through the values read back, to the
 * text appended to a run log. In-process tests go through parseWith, which lets the parser's
 * errors and exits be caught, and then read raw option values, effective values worked out from
 * shared sample data, or the exception. Exit statuses are checked in child processes, where the
 * parser keeps its own error handling. Help, warnings and refusals are compared as literal text,
 * so a change to an option's wording, order or limits must be made here too. A workflow object is
 * parsed once, because TCLAP arguments remember that they have been set.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sched.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <tclap/ArgException.h>

#include "Application/FittingWorkflow.h"
#include "IO/ScratchFiles.h"

namespace {

// Parses "varnelo --ipdb a.pdb --iedm b.map" followed by the words, with
// parse errors and exits raised as exceptions.
void parseWith(FittingWorkflow& w, std::vector<std::string> words, bool withInputs = true) {
    // Has to come before parse: with its own handling on, TCLAP prints the error and calls exit,
    // which would end the whole test program.
    w.setExceptionHandling(false);
    // Tests that give their own --ipdb and --iedm pass false, since TCLAP refuses a value option
    // that is given twice.
    if (withInputs) words.insert(words.begin(), {"--ipdb", "a.pdb", "--iedm", "b.map"});
    // Inserted last so that it ends up first: parse takes the first word as the program name.
    // TCLAP also removes that word from the vector, which here is parseWith's own copy.
    words.insert(words.begin(), "varnelo");
    w.parse(words);
}

// The largest edge is the middle one, so an expected default sigma of 2.5 can't come from taking
// just the first or the last component.
const cVector3 kCellSize(1.5, 2.5, 2.0);
// The largest count, 64, is also in the middle. The default angle follows from it: 4 pi 64 is
// about 804.25, its cube root about 9.30, and 360 / 9.30 about 38.71 degrees.
const unsigned int kCounts[3] = {40, 64, 50};
// Radius of gyration 1.
const std::vector<std::array<double, 3>> kPositions = {{0, 0, 0}, {2, 0, 0}};
// 360 / (4 pi 64)^(1/3).
const double kDefaultDangle = 360.0 / std::cbrt(256.0 * M_PI);

// The processors that this thread may run on.
std::uint64_t availableProcessors() {
    // Pid 0 means the calling thread. The mask counts the processors the thread is allowed to use,
    // so the expected value stays right under taskset or in a container, where it can be lower
    // than the number installed.
    cpu_set_t set;
    EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    return static_cast<std::uint64_t>(CPU_COUNT(&set));
}

// The complete expected output of --help, including its line wrapping, tab and trailing blanks.
// Adding, reordering or rewording a visible option changes it, and a longer word can rewrap the
// lines after it.
const char* const kHelp =
    "\n"
    "USAGE: \n"
    "\n"
    "   varnelo  [--nopadding] [--clusterThreshold <double>] [--clustering]\n"
    "            [--odir <string>] --iedm <string> --ipdb <string> [--nclusters\n"
    "            <integer>] [--nsolutions <integer>] [--nthread <unsigned\n"
    "            integer>] [--dangle <double>] [--filtersigma <double>] [--sigma\n"
    "            <double>] [--] [-log] [--version] [-h]\n"
    "\n"
    "\n"
    "Where: \n"
    "\n"
    "   --nopadding\n"
    "     turn the padding off and the periodicity on\n"
    "\n"
    "   --clusterThreshold <double>\n"
    "     the distance between two clusters (in Angstrom). default value :\n"
    "     0.5*radius of gyration\n"
    "\n"
    "   --clustering\n"
    "     turn the clustering on (default)\n"
    "\n"
    "   --odir <string>\n"
    "     the path to the directory in which the solutions will be put. default\n"
    "     value : ./\n"
    "\n"
    "   --iedm <string>\n"
    "     (required)  path to the input edm file\n"
    "\n"
    "   --ipdb <string>\n"
    "     (required)  path to the input pdb file\n"
    "\n"
    "   --nclusters <integer>\n"
    "     number of clustered solutions default value : 10\n"
    "\n"
    "   --nsolutions <integer>\n"
    "     number of solutions computed value : \t * 1000 if clustering is\n"
    "     disabled.   * 1000*nclusters if  clustering is enabled\n"
    "\n"
    "   --nthread <unsigned integer>\n"
    "     number of thread used. default value : the number of core of the\n"
    "     machine\n"
    "\n"
    "   --dangle <double>\n"
    "     space between two rotation angles. default value : 360 / (4 pi\n"
    "     max(N))^{1/3}.This sampling is very coarse and the user may provide a\n"
    "     better estimate \n"
    "\n"
    "   --filtersigma <double>\n"
    "     (no unit). Only the values of the map that deviate more than\n"
    "     filtersigma*stdandard deviation from the average value of the map will\n"
    "     be kept. Specify -3 if you want to keep all the data from map. Default\n"
    "     value 0\n"
    "\n"
    "   --sigma <double>\n"
    "     width of our guassian in Angstrom. default value : max(dh)\n"
    "\n"
    "   --,  --ignore_rest\n"
    "     Ignores the rest of the labeled arguments following this flag.\n"
    "\n"
    "   -log,  --changelog\n"
    "     Displays ChangeLog information and exits.\n"
    "\n"
    "   --version\n"
    "     Displays version information and exits.\n"
    "\n"
    "   -h,  --help\n"
    "     Displays usage information and exits.\n"
    "\n"
    "   No message set.\n";

// Holds the same option lines as the usage part of kHelp, so the two have to be changed together.
// It is what a parse error prints in place of the full help.
const char* const kBriefUsage =
    "   varnelo  [--nopadding] [--clusterThreshold <double>] [--clustering]\n"
    "            [--odir <string>] --iedm <string> --ipdb <string> [--nclusters\n"
    "            <integer>] [--nsolutions <integer>] [--nthread <unsigned\n"
    "            integer>] [--dangle <double>] [--filtersigma <double>] [--sigma\n"
    "            <double>] [--] [-log] [--version] [-h]\n";

}  // namespace

// Reads the declared defaults, not the values a run ends up with; those come from the effective
// functions tested next.
TEST(FittingWorkflow, DefaultsBeforeAndAfterParsing) {
    FittingWorkflow w;
    EXPECT_EQ(w.getProgramName(), "not_set_yet");
    EXPECT_EQ(w.getMessage(), "No message set.");
    EXPECT_EQ(w.getVersion(), "No version set.");
    EXPECT_EQ(w.getChangeLog(), "");
    parseWith(w, {});
    EXPECT_EQ(w.getProgramName(), "varnelo");
    EXPECT_EQ(w.m_ipdb.getValue(), "a.pdb");
    EXPECT_EQ(w.m_iedm.getValue(), "b.map");
    EXPECT_EQ(w.m_nmodes.getValue(), 0u);
    // This default depends on the machine, so it is compared with a fresh count instead of a
    // constant.
    EXPECT_EQ(w.m_nthread.getValue(), availableProcessors());
    EXPECT_EQ(w.m_cutoff.getValue(), 10.0);
    EXPECT_EQ(w.m_stiffness.getValue(), 1.0);
    EXPECT_EQ(w.m_maxrmsd.getValue(), 0.0);
    EXPECT_EQ(w.m_sigma.getValue(), 0.0);
    EXPECT_EQ(w.m_filtersigma.getValue(), 0.0);
    // Above the 360 degrees that the option accepts, just as sigma's default of 0 is a value the
    // option refuses. Neither can have been typed by a user, and effectiveDangle and
    // effectiveSigma supply the values to use instead.
    EXPECT_EQ(w.m_dangle.getValue(), 400.0);
    EXPECT_EQ(w.m_clusterThreshold.getValue(), 0.0);
    EXPECT_EQ(w.m_odir.getValue(), "./");
    EXPECT_EQ(w.m_nsolutions.getValue(), 1000);
    EXPECT_EQ(w.m_nclusters.getValue(), 10);
    EXPECT_FALSE(w.m_clustering.getValue());
    EXPECT_FALSE(w.m_nopadding.getValue());
    EXPECT_FALSE(w.m_multistep.getValue());
}

// Clustering is on when --clustering, --nclusters or --clusterThreshold is given. The capacity is
// then nsolutions times nclusters, as in 7 * 3 = 21, and otherwise nsolutions alone.
TEST(FittingWorkflow, ClusteringCapacityAndEffectiveValues) {
    struct Case {
        std::vector<std::string> words;
        bool clustering;
        int capacity;
        // Values expected after the sample data has filled in what was not given: the largest cell
        // edge 2.5, the angle from the largest count, and the radius of gyration 1.
        double sigma, dangle, threshold;
    };
    const double d = kDefaultDangle;
    const std::vector<Case> cases = {
        {{}, false, 1000, 2.5, d, 1.0},
        {{"--clustering"}, true, 10000, 2.5, d, 1.0},
        // Giving a value equal to the default still counts as set.
        {{"--nclusters", "10"}, true, 10000, 2.5, d, 1.0},
        {{"--clusterThreshold", "0"}, true, 10000, 2.5, d, 0.0},
        {{"--nsolutions", "7"}, false, 7, 2.5, d, 1.0},
        {{"--nsolutions", "7", "--nclusters", "3"}, true, 21, 2.5, d, 1.0},
        {{"--sigma", "1.25", "--dangle", "12", "--clusterThreshold", "3.5", "--clustering"}, true, 10000, 1.25, 12,
         3.5},
        {{"--nopadding", "--filtersigma", "-3", "--odir", "out"}, false, 1000, 2.5, d, 1.0},
        // The largest capacity that still fits.
        {{"--nsolutions", "214748364", "--clustering"}, true, 2147483640, 2.5, d, 1.0},
        {{"--nsolutions", "2147483647"}, false, 2147483647, 2.5, d, 1.0},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& word : c.words) label += word + " ";
        // A new object per case, since options set by one parse would still count as set in the
        // next.
        FittingWorkflow w;
        // Stops the test on a refusal, because the checks below would then read values from a
        // half-finished parse.
        ASSERT_NO_THROW(parseWith(w, c.words)) << label;
        EXPECT_EQ(w.useClustering(), c.clustering) << label;
        // With the default 10 clusters, 214748364 solutions give 2147483640, which is 7 below the
        // largest int; one solution more per cluster would give 2147483650 and no longer fit.
        EXPECT_EQ(w.solutionCapacity(), c.capacity) << label;
        EXPECT_DOUBLE_EQ(w.effectiveSigma(kCellSize), c.sigma) << label;
        // The cube root may round differently depending on how the formula is written, hence a
        // tolerance instead of equality.
        EXPECT_NEAR(w.effectiveDangle(kCounts), c.dangle, 1e-12) << label;
        // A threshold of 0 that was given stays 0, while one left out becomes 1. Testing the value
        // for 0 would therefore not tell the two apart.
        EXPECT_DOUBLE_EQ(w.effectiveClusterThreshold(kPositions), c.threshold) << label;
    }
}

// A solution file numbers at most 9999 models; a run that may keep more is
// told so before it starts, and goes on.
TEST(FittingWorkflow, MoreModelsThanAFileCanNumberAreWarnedOf) {
    // An empty warning means that nothing at all may reach standard error.
    struct Case {
        std::vector<std::string> words;
        std::string warning;
    };
    const std::string files = " asks for more than the 9999 models that a PDB file can number; the solution files "
                              "will hold the best 9999\n";
    // The number that counts is nsolutions without clustering and nclusters with it. So 20000
    // solutions in 3 clusters stay silent, while 1 solution in each of 12000 clusters warns. 9999
    // itself is still silent.
    const std::vector<Case> cases = {
        {{"--nsolutions", "9999"}, ""},
        {{"--nsolutions", "10000"}, "Warning: --nsolutions 10000" + files},
        // With clustering, a file holds at most one solution per cluster.
        {{"--nsolutions", "20000", "--nclusters", "3"}, ""},
        {{"--nsolutions", "1", "--nclusters", "12000"}, "Warning: --nclusters 12000" + files},
    };
    for (const Case& c : cases) {
        FittingWorkflow w;
        // Capturing around the parse alone shows that the warning is written while parsing, before
        // any later step of a run.
        testing::internal::CaptureStderr();
        parseWith(w, c.words);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.words[1];
    }
}

// More threads than the processors only take turns on them, each with its
// own buffers: told once before the run, which goes on.  The test thread is
// held to one processor, as taskset or a container would hold the run.
TEST(FittingWorkflow, MoreThreadsThanProcessorsAreWarnedOf) {
    // Gives the thread back all its processors however the test ends.
    struct OneProcessor {
        // The mask as it was before narrowing, which the destructor puts back.
        cpu_set_t all;
        OneProcessor() {
            // If this throws, the destructor does not run, which is fine because the affinity has
            // not been changed yet.
            if (sched_getaffinity(0, sizeof(all), &all) != 0) throw std::runtime_error("sched_getaffinity failed");
            // Processor 0 may be outside the allowed set, for example in a container, so the first
            // allowed one is looked up. The loop ends because a running thread has at least one
            // processor in its mask.
            int first = 0;
            while (!CPU_ISSET(first, &all)) ++first;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(first, &one);
            // Applies to the calling thread, and threads it starts later inherit the mask. The
            // other threads of the test program keep theirs.
            if (sched_setaffinity(0, sizeof(one), &one) != 0) throw std::runtime_error("sched_setaffinity failed");
        }
        ~OneProcessor() { sched_setaffinity(0, sizeof(all), &all); }
    } oneProcessor;
    struct Case {
        std::vector<std::string> words;
        std::string warning;
    };
    // 1000 is within the accepted range, which ends at 1024, so it has to give a warning and not a
    // refusal. A count equal to the processors available stays silent.
    const std::vector<Case> cases = {
        {{}, ""},
        {{"--nthread", "1"}, ""},
        {{"--nthread", "1000"},
         "Warning: --nthread 1000 asks for more threads than the 1 processor this run may use: the threads beyond 1 "
         "only take turns with the others, and each holds its own correlation buffers, so the run takes longer and "
         "needs more memory than with --nthread 1\n"},
    };
    for (const Case& c : cases) {
        // Created while the thread is held to one processor, so the default thread count is worked
        // out under that limit.
        FittingWorkflow w;
        testing::internal::CaptureStderr();
        parseWith(w, c.words);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << testing::PrintToString(c.words);
        // The default is every processor the run may use.
        if (c.words.empty()) {
            EXPECT_EQ(w.m_nthread.getValue(), 1u);
        }
    }
}

// The values differ from the declared defaults, for example cutoff 8 against 10 and stiffness 2
// against 1, so a word that was accepted but ignored would show.
TEST(FittingWorkflow, HiddenOptionsAreAcceptedAndAct) {
    FittingWorkflow w;
    parseWith(w, {"--nmodes", "5", "--cutoff", "8", "--stiffness", "2", "--maxrmsd", "1.5", "--multistep"});
    EXPECT_EQ(w.m_nmodes.getValue(), 5u);
    EXPECT_EQ(w.m_cutoff.getValue(), 8.0);
    EXPECT_EQ(w.m_stiffness.getValue(), 2.0);
    EXPECT_EQ(w.m_maxrmsd.getValue(), 1.5);
    EXPECT_TRUE(w.m_multistep.getValue());
}

TEST(FittingWorkflow, HelpTextByteForByte) {
    FittingWorkflow w;
    testing::internal::CaptureStdout();
    try {
        // Runs without the input files: help has to work although required options are missing.
        parseWith(w, {"--help"}, false);
        // A non-fatal failure, so that the capture below is still ended and its output read.
        ADD_FAILURE() << "--help did not exit";
    } catch (TCLAP::ExitException& e) {
        EXPECT_EQ(e.getExitStatus(), 0);
    }
    const std::string help = testing::internal::GetCapturedStdout();
    EXPECT_EQ(help, kHelp);
    // Kept apart from the comparison above, so that a hidden option slipping into the help still
    // fails when kHelp has been updated to match the new output.
    for (const char* hidden : {"--nmodes", "--cutoff", "--stiffness", "--maxrmsd", "--multistep"})
        EXPECT_EQ(help.find(hidden), std::string::npos) << hidden;
}

// The flag is the whole word "log" behind a single dash, so both spellings have to lead to the
// same output and exit status 0.
TEST(FittingWorkflow, ChangeLogByNameAndByFlag) {
    for (const char* word : {"--changelog", "-log"}) {
        FittingWorkflow w;
        testing::internal::CaptureStdout();
        try {
            parseWith(w, {word}, false);
            ADD_FAILURE() << word << " did not exit";
        } catch (TCLAP::ExitException& e) {
            EXPECT_EQ(e.getExitStatus(), 0) << word;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nvarnelo  ChangeLog:\n\n") << word;
    }
    FittingWorkflow w;
    // A shortened flag must not be taken for -log. The inputs are given here because missing ones
    // raise the same exception type and would let the check pass for the wrong reason.
    EXPECT_THROW(parseWith(w, {"-l"}), TCLAP::CmdLineParseException);
}

TEST(FittingWorkflow, MissingInputsReportedWithTheBriefUsage) {
    FittingWorkflow w;
    try {
        parseWith(w, {"--nthread", "2"}, false);
        // Fatal, unlike ADD_FAILURE: without an exception there is no message left to check.
        FAIL() << "missing inputs were accepted";
    } catch (TCLAP::ArgException& e) {
        testing::internal::CaptureStderr();
        // With exception handling off, parse throws without printing, so the report is asked for
        // by hand. The capture starts just before it and holds nothing but this report, after
        // which the output object asks for the exit by throwing.
        EXPECT_THROW(w.getOutput()->failure(w, e), TCLAP::ExitException);
        // Two missing options give the plural "arguments" and a list; the death test below covers
        // the singular wording for one.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("PARSE ERROR:  \n"
                              "             Required arguments missing: iedm, ipdb\n\n"
                              "Brief USAGE: \n") +
                      kBriefUsage + "\nFor complete USAGE and HELP type: \n   varnelo --help\n\n");
    }
}

TEST(FittingWorkflow, ValuesThatWouldBreakTheRunAreRefused) {
    struct Case {
        std::vector<std::string> words;
        // The option that must be blamed, written the way TCLAP's argId shows it after "Argument:
        // ".
        const char* option;
    };
    // Besides single values out of range, not finite or empty, some rows fail only in combination:
    // 1000000 * 3000 is 3000000000, and 214748365 * 10 is 2147483650, 3 above the largest int. In
    // the last of these it is --clusterThreshold that turns clustering on. Such products are
    // reported against --nsolutions.
    const std::vector<Case> cases = {
        {{"--nthread", "0"}, "(--nthread)"},
        // An unsigned option reads "-1" as 2^64 - 1.
        {{"--nthread", "-1"}, "(--nthread)"},
        {{"--nthread", "1025"}, "(--nthread)"},
        {{"--nmodes", "1001"}, "(--nmodes)"},
        {{"--nmodes", "-1"}, "(--nmodes)"},
        {{"--cutoff", "0"}, "(--cutoff)"},
        {{"--cutoff", "-2"}, "(--cutoff)"},
        {{"--cutoff", "inf"}, "(--cutoff)"},
        {{"--cutoff", "nan"}, "(--cutoff)"},
        {{"--cutoff", "1e999"}, "(--cutoff)"},
        {{"--stiffness", "0"}, "(--stiffness)"},
        {{"--stiffness", "-1e-3"}, "(--stiffness)"},
        {{"--sigma", "0"}, "(--sigma)"},
        {{"--sigma", "-1"}, "(--sigma)"},
        {{"--sigma", "73.9"}, "(--sigma)"},
        {{"--sigma", "1e300"}, "(--sigma)"},
        {{"--sigma", "1e-300"}, "(--sigma)"},
        {{"--dangle", "0"}, "(--dangle)"},
        {{"--dangle", "-5"}, "(--dangle)"},
        {{"--dangle", "360.001"}, "(--dangle)"},
        {{"--dangle", "1e308"}, "(--dangle)"},
        {{"--dangle", "nan"}, "(--dangle)"},
        {{"--nsolutions", "0"}, "(--nsolutions)"},
        {{"--nsolutions", "-3"}, "(--nsolutions)"},
        {{"--nclusters", "0"}, "(--nclusters)"},
        {{"--nclusters", "-4"}, "(--nclusters)"},
        {{"--nsolutions", "1000000", "--nclusters", "3000"}, "(--nsolutions)"},
        {{"--nsolutions", "214748365", "--clustering"}, "(--nsolutions)"},
        {{"--nsolutions", "2147483647", "--clusterThreshold", "2"}, "(--nsolutions)"},
        {{"--maxrmsd", "-1"}, "(--maxrmsd)"},
        {{"--maxrmsd", "nan"}, "(--maxrmsd)"},
        {{"--maxrmsd", "100.001"}, "(--maxrmsd)"},
        {{"--maxrmsd", "1e300"}, "(--maxrmsd)"},
        {{"--clusterThreshold", "-3"}, "(--clusterThreshold)"},
        {{"--clusterThreshold", "inf"}, "(--clusterThreshold)"},
        // An empty word would leave the declared default standing as if given.
        {{"--dangle", ""}, "(--dangle)"},
        {{"--nmodes", ""}, "(--nmodes)"},
        {{"--nsolutions", ""}, "(--nsolutions)"},
        {{"--odir", ""}, "(--odir)"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& word : c.words) label += word + " ";
        FittingWorkflow w;
        try {
            parseWith(w, c.words);
            ADD_FAILURE() << label << "was accepted";
        } catch (TCLAP::ArgException& e) {
            // Comparing the option, and not just expecting an exception, catches a row that is
            // refused for some unrelated reason.
            EXPECT_EQ(e.argId(), std::string("Argument: ") + c.option) << label << ": " << e.error();
        }
    }
}

// The accepting side of the refusals above: 1024 threads against 1025, 1000 modes against 1001,
// sigma 73.8 against 73.9. Moving a limit means changing both tests.
TEST(FittingWorkflow, LimitsThemselvesAreAccepted) {
    FittingWorkflow w;
    parseWith(w, {"--nthread", "1024", "--nmodes", "1000", "--sigma", "73.8", "--dangle", "1e-3", "--cutoff",
                  "1e-9", "--nsolutions", "1", "--nclusters", "1", "--maxrmsd", "0", "--clusterThreshold", "0"});
    EXPECT_EQ(w.m_nthread.getValue(), 1024u);
    EXPECT_EQ(w.m_nmodes.getValue(), 1000u);
    EXPECT_EQ(w.m_sigma.getValue(), 73.8);
    // Giving --nclusters turns clustering on, so this is 1 * 1, the smallest capacity.
    EXPECT_EQ(w.solutionCapacity(), 1);
    // The upper ends of --dangle and --maxrmsd need a second object, since the first line already
    // gives both options their low values.
    FittingWorkflow upper;
    parseWith(upper, {"--dangle", "360", "--maxrmsd", "100"});
    EXPECT_EQ(upper.m_dangle.getValue(), 360.0);
    EXPECT_EQ(upper.m_maxrmsd.getValue(), 100.0);
}

TEST(FittingWorkflow, RefusalMessagesNameTheLimits) {
    // The parser's text for the words, "accepted" when it took them.
    auto refusal = [](std::vector<std::string> words) -> std::string {
        FittingWorkflow w;
        try {
            parseWith(w, std::move(words));
        } catch (TCLAP::ArgException& e) {
            // Returns the message without the option's name, which argId carries separately.
            return e.error();
        }
        return "accepted";
    };
    // The message quotes the word as typed, not the huge unsigned number that "-1" would turn
    // into.
    EXPECT_EQ(refusal({"--nthread", "-1"}), "Value '-1' does not meet constraint: an integer from 1 to 1024");
    EXPECT_EQ(refusal({"--dangle", ""}), "The value of this argument is empty.");
    EXPECT_EQ(refusal({"--maxrmsd", "1e300"}),
              "Value '1e300' does not meet constraint: a number of Angstrom from 0 to 100 (a larger deformation "
              "along the normal modes tears any structure apart and can move atoms beyond the coordinates of a PDB "
              "file)");
    EXPECT_EQ(refusal({"--dangle", "1e308"}),
              "Value '1e308' does not meet constraint: a number of degrees above 0 and at most 360 (one full turn)");
    EXPECT_EQ(refusal({"--clusterThreshold", "-1"}),
              "Value '-1' does not meet constraint: a finite number of at least 0");
    // The product in the message is beyond the int range, so it has to be worked out in a wider
    // type than the capacity itself.
    EXPECT_EQ(refusal({"--nsolutions", "1000000", "--nclusters", "3000"}),
              "nsolutions * nclusters = 3000000000 solutions exceed the largest solution count, 2147483647");
}

// The exit statuses as the program sees them, with the parser handling its
// own errors.
TEST(FittingWorkflowDeathTest, ExitStatuses) {
    // The numeric libraries may have started threads by now.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child process of each EXPECT_EXIT. Status 42 means that parse returned normally
    // and 43 that the redirection failed, so neither can be confused with the parser's own 0 and
    // 1.
    auto run = [](std::vector<std::string> words) {
        // Only the status and standard error matter here.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) std::exit(43);
        // Used without parseWith on purpose: exception handling stays on, so parse prints its
        // error and exits as it would in the real program.
        FittingWorkflow w;
        words.insert(words.begin(), "varnelo");
        w.parse(words);
        std::exit(42);
    };
    EXPECT_EXIT(run({"-log"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run({"--changelog"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run({"--help"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run({"--version"}), testing::ExitedWithCode(0), "");
    // Both inputs are present, which leaves the unknown flag as the one thing to complain about.
    EXPECT_EXIT(run({"--ipdb", "a", "--iedm", "b", "-l"}), testing::ExitedWithCode(1), "Argument: -l");
    EXPECT_EXIT(run({"--iedm", "b"}), testing::ExitedWithCode(1), "Required argument missing: ipdb");
    // The last argument is a regular expression matched against standard error, hence the escaped
    // parentheses.
    EXPECT_EXIT(run({"--ipdb", "a", "--iedm", "b", "--nthread", "-1"}), testing::ExitedWithCode(1),
                "Argument: \\(--nthread\\)");
    EXPECT_EXIT(run({"--ipdb", "a", "--iedm", "b", "--nsolutions", "2147483647", "--clustering"}),
                testing::ExitedWithCode(1), "exceed the largest solution count");
    EXPECT_EXIT(run({"--ipdb", "a", "--iedm", "b"}), testing::ExitedWithCode(42), "");
}

TEST(FittingWorkflow, RunLogAppendsOneBlockPerRun) {
    const std::string path = testing::TempDir() + "varnelo_log_test.txt";
    // The log is appended to, so a file left by an interrupted run would add blocks to the
    // expected text.
    std::remove(path.c_str());

    FittingWorkflow first;
    parseWith(first, {"--ipdb", "in/my model.pdb", "--iedm", "map.ccp4", "--nthread", "4", "--filtersigma", "-3",
                      "--odir", "out"},
              false);
    // An empty result means the block was written; otherwise the text gives the reason.
    EXPECT_EQ(first.saveArgumentLog(path, kCellSize, kCounts, kPositions), "");

    FittingWorkflow second;
    // The directory name contains a line break followed by "run of x", which written raw would
    // look like the heading of another block. The log has to quote it as $'out\nrun of x' on one
    // line.
    parseWith(second, {"--nthread", "2", "--clustering", "--sigma", "3", "--nsolutions", "50", "--dangle", "7.5",
                       "--odir", "out\nrun of x"});
    EXPECT_EQ(second.saveArgumentLog(path, kCellSize, kCounts, kPositions), "");

    const std::string text = readFile(path);
    // Matches a time such as "Mon Jan  5 09:03:07 2015", with the day padded by a blank. Only a
    // full heading is masked, so the rest is still compared exactly.
    const std::regex stamp("run of [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
    const std::string masked = std::regex_replace(text, stamp, "run of <time>\n");
    // Settings left out appear with their effective values, such as sigma 2.5 and the angle to six
    // significant digits, 38.7114. A path with a blank is put in single quotes, so that a shell
    // reads it as one word.
    EXPECT_EQ(masked,
              "run of <time>\n\n"
              "varnelo --ipdb 'in/my model.pdb' --iedm map.ccp4 --nthread 4 --sigma 2.5 --filtersigma -3 "
              "--dangle 38.7114 --nsolutions 1000 --odir out\n\n"
              "run of <time>\n\n"
              "varnelo --ipdb a.pdb --iedm b.map --nthread 2 --sigma 3 --filtersigma 0 --dangle 7.5 --clustering  "
              "--clusterThreshold 1 --nclusters 10 --nsolutions 500 --odir $'out\\nrun of x'\n\n");
    std::remove(path.c_str());
}

// The options that the usage hides, and the padding switch, follow the
// other settings when given, so that the logged line repeats the run; left
// out, they add nothing.
TEST(FittingWorkflow, RunLogCarriesHiddenOptionsWhenGiven) {
    const std::string path = testing::TempDir() + "varnelo_hidden_log_test.txt";
    const struct {
        std::vector<std::string> words;
        // Just the end of the block is compared, which avoids masking the time. The log sets the
        // order, not the user: --nopadding is typed first in the last case but written last. There
        // --nmodes 0 is logged although it equals the default, because it was given.
        std::string tail;
    } cases[] = {
        {{}, " --odir ./\n\n"},
        {{"--nmodes", "5", "--maxrmsd", "3", "--multistep"}, " --odir ./ --nmodes 5 --maxrmsd 3 --multistep\n\n"},
        {{"--nopadding", "--stiffness", "0.5", "--cutoff", "12.5", "--nmodes", "0"},
         " --odir ./ --nmodes 0 --cutoff 12.5 --stiffness 0.5 --nopadding\n\n"},
    };
    for (const auto& c : cases) {
        // Without this, text left by an earlier case could satisfy the search at the end of the
        // loop.
        std::remove(path.c_str());
        FittingWorkflow w;
        parseWith(w, c.words);
        w.saveArgumentLog(path, kCellSize, kCounts, kPositions);
        const std::string text = readFile(path);
        // Guards the subtraction below, which would wrap around for a shorter text and make substr
        // throw.
        ASSERT_GE(text.size(), c.tail.size());
        EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail) << text;
        // With clustering off, no clustering option may stand between --nsolutions and --odir.
        EXPECT_NE(text.find("--dangle 38.7114 --nsolutions 1000 --odir"), std::string::npos) << text;
    }
    std::remove(path.c_str());
}

// A log that cannot take the block says why, as the system words it; a FIFO
// is not waited on.
TEST(FittingWorkflow, UnwritableRunLogSaysWhy) {
    FittingWorkflow w;
    parseWith(w, {});
    const std::string missing = testing::TempDir() + "no_such_directory_varnelo/log.txt";
    EXPECT_EQ(w.saveArgumentLog(missing, kCellSize, kCounts, kPositions), "No such file or directory");
    // The failed attempt must not have created the directory or the file.
    EXPECT_FALSE(std::ifstream(missing).good());

    const std::string fifo = testing::TempDir() + "varnelo_log_fifo";
    // mkfifo fails if the path already exists, for instance after an interrupted run.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing normally blocks until a reader appears, and there is none here. A
    // log that simply opened the path would hang this test instead of failing it.
    EXPECT_EQ(w.saveArgumentLog(fifo, kCellSize, kCounts, kPositions), "it is a FIFO");
    std::remove(fifo.c_str());
}
