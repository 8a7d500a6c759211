/*
 * Checks the command line extensions built on TCLAP: arguments that can be hidden from the help,
 * switches whose short flag has several characters, the change log switch, the order of the usage
 * text and the wrapping of wide descriptions. Most tests parse a list of words through
 * SmallCmdLine or a local command line and compare the captured output with the full expected
 * text, so a change of a single blank in the printer shows up here. Exception handling is switched
 * off wherever words are parsed, so that a built-in switch or a parse error arrives as an
 * exception instead of ending the test program.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <tclap/ArgException.h>
#include <tclap/ValueArg.h>

#include "Application/ExtendedCmdLine.h"
#include "Application/ExtendedStdOutput.h"
#include "Application/HideableSwitchArg.h"
#include "Application/HideableValueArg.h"
#include "Application/LongFlagSwitchArg.h"

namespace {

// A small command line with two visible and two hidden arguments.  The base
// adds the built-in switches before any of them, yet lists them last.
struct SmallCmdLine {
    TCLAP::ExtendedCmdLine cmd{"", ' ', "1.2", "first entry\nsecond entry", true};
    TCLAP::ValueArg<int> count{"c", "count", "how many", false, 1, "int"};
    TCLAP::HideableValueArg<double> secret{"", "secret", "not shown", false, 0.5, "double", nullptr, true};
    TCLAP::HideableSwitchArg quiet{"q", "quiet", "less output", false, nullptr, true};
    TCLAP::HideableSwitchArg loud{"", "loud", "more output"};

    SmallCmdLine() {
        // With handling left on, TCLAP would print the failure and call exit() itself, which would
        // take the whole test run with it.
        cmd.setExceptionHandling(false);
        // The command line keeps pointers to its arguments, which is why they are members beside
        // it. The order of these calls matters to the expected texts: the argument added last is
        // listed first.
        cmd.add(count);
        cmd.add(secret);
        cmd.add(quiet);
        cmd.add(loud);
    }

    // Parses "prog" followed by the words; returns the exit status that a
    // built-in switch asked for, or -1 when parsing went through.
    int parse(std::vector<std::string> words) {
        // The first word is taken as the program's name and not parsed, so it has to be put in
        // front.
        words.insert(words.begin(), "prog");
        try {
            cmd.parse(words);
        } catch (TCLAP::ExitException& e) {
            // Only the exit request is turned into a status. Parse errors are of another exception
            // type and pass through to the test.
            return e.getExitStatus();
        }
        return -1;
    }
};

// Shared by the help and the failure tests. The two hidden arguments, --secret and -q, must not
// appear in it.
const char* const kSmallBrief = "   prog  [--loud] [-c <int>] [--] [-log] [--version] [-h]\n";

const char* const kBuiltInListing =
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
    "\n";

// Gives access to the wide-text printer.
struct OutputProbe : TCLAP::ExtendedStdOutput {
    // Collects the printed text as narrow bytes, so that the tests can compare it with plain
    // strings.
    std::string wide(const std::wstring& text) const {
        std::ostringstream os;
        wideSpacePrint(os, text);
        return os.str();
    }
};

}  // namespace

TEST(ParserExtensions, HelpListsHiddenNothingAndBuiltInsLast) {
    SmallCmdLine small;
    testing::internal::CaptureStdout();
    EXPECT_EQ(small.parse({"--help"}), 0);
    const std::string expected = std::string("\nUSAGE: \n\n") + kSmallBrief + "\n\nWhere: \n\n" +
                                 "   --loud\n     more output\n\n"
                                 "   -c <int>,  --count <int>\n     how many\n\n" +
                                 kBuiltInListing;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST(ParserExtensions, HiddenArgumentsAreAcceptedAndAct) {
    SmallCmdLine small;
    // Hiding affects the listing only: the arguments are still matched and their values stored.
    // The -1 says that no built-in switch ended the parsing.
    EXPECT_EQ(small.parse({"--secret", "2.5", "-q", "-c", "3"}), -1);
    EXPECT_TRUE(small.secret.isSet());
    EXPECT_EQ(small.secret.getValue(), 2.5);
    EXPECT_TRUE(small.quiet.getValue());
    EXPECT_EQ(small.count.getValue(), 3);
    EXPECT_FALSE(small.loud.getValue());
}

TEST(ParserExtensions, ChangeLogByNameAndByFlag) {
    for (const char* word : {"--changelog", "-log"}) {
        // A fresh command line for each word, because arguments keep their set state after a
        // parse.
        SmallCmdLine small;
        testing::internal::CaptureStdout();
        EXPECT_EQ(small.parse({"-c", "2", word, "--loud"}), 0) << word;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nprog  ChangeLog:\nfirst entry\nsecond entry\n") << word;
        // Parsing stopped at the switch.
        EXPECT_FALSE(small.loud.isSet()) << word;
    }
}

TEST(ParserExtensions, PrefixOfTheLongFlagIsNoMatch) {
    // The flag is the whole word "log". Matching on its first character alone would take -l, -lo
    // and -logs for the change log, and looking for its letters one by one would take -g.
    for (const char* word : {"-l", "-lo", "-logs", "-g"}) {
        SmallCmdLine small;
        try {
            small.parse({word});
            ADD_FAILURE() << word << " was accepted";
        } catch (TCLAP::CmdLineParseException& e) {
            EXPECT_EQ(e.error(), "Couldn't find match for argument") << word;
            EXPECT_EQ(e.argId(), std::string("Argument: ") + word);
        }
    }
}

TEST(ParserExtensions, OneCharacterFlagStillCombines) {
    TCLAP::ExtendedCmdLine cmd("", ' ', "1", "", true);
    cmd.setExceptionHandling(false);
    TCLAP::LongFlagSwitchArg a("a", "alpha", "a");
    TCLAP::SwitchArg b("b", "beta", "b");
    cmd.add(a);
    cmd.add(b);
    // Both switches have to pick their own letter out of the one word. It is a named vector
    // because parse() takes it by non-const reference.
    std::vector<std::string> words{"prog", "-ab"};
    cmd.parse(words);
    EXPECT_TRUE(a.getValue());
    EXPECT_TRUE(b.getValue());
}

TEST(ParserExtensions, VersionOutput) {
    SmallCmdLine small;
    testing::internal::CaptureStdout();
    EXPECT_EQ(small.parse({"--version"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nprog  version: 1.2\n\n");
}

TEST(ParserExtensions, FailureTextUsesTheOrderedBriefUsage) {
    SmallCmdLine small;
    std::vector<std::string> words{"prog", "-c", "x"};
    try {
        small.cmd.parse(words);
        FAIL() << "a non-integer count was accepted";
    } catch (TCLAP::ArgException& e) {
        testing::internal::CaptureStderr();
        try {
            // Called by hand, since handling is off and parse() has only thrown. It prints to
            // standard error and then throws the exit request with status 1.
            small.cmd.getOutput()->failure(small.cmd, e);
            ADD_FAILURE() << "failure() returned";
        } catch (TCLAP::ExitException& exit) {
            EXPECT_EQ(exit.getExitStatus(), 1);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("PARSE ERROR: Argument: -c (--count)\n"
                              "             Couldn't read argument value from string 'x'\n\n"
                              "Brief USAGE: \n") +
                      kSmallBrief +
                      "\nFor complete USAGE and HELP type: \n"
                      "   prog --help\n\n");
    }
}

TEST(ParserExtensions, EitherOrGroupsComeFirst) {
    TCLAP::ExtendedCmdLine cmd("Fits things.", ' ', "1", "", true);
    cmd.setExceptionHandling(false);
    TCLAP::ValueArg<int> x("x", "ex", "first", false, 0, "int");
    // Built as hidden, yet the expected usage shows it: a member of an either-or group is listed
    // all the same.
    TCLAP::HideableValueArg<int> y("", "why", "second", false, 0, "int", nullptr, true);
    cmd.xorAdd(x, y);
    std::vector<std::string> words{"prog", "--version"};
    testing::internal::CaptureStdout();
    // This parse only gives the command line its program name, which the usage below prints as
    // "prog". The version text it writes is captured and dropped.
    EXPECT_THROW(cmd.parse(words), TCLAP::ExitException);
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    cmd.getOutput()->usage(cmd);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("\nUSAGE: \n\n"
                          "   prog  {-x <int>|--why <int>} [--] [-log] [--version] [-h]\n\n\nWhere: \n\n"
                          "   -x <int>,  --ex <int>\n"
                          "     (OR required)  first\n"
                          "         -- OR --\n"
                          "   --why <int>\n"
                          "     (OR required)  second\n\n\n") +
                  kBuiltInListing + "   Fits things.\n");
}

TEST(ParserExtensions, FlagAndNameChecks) {
    // These flags are refused together with an ordinary name; the same "-" is accepted further
    // down.
    for (const char* flag : {"-", "--", " "}) {
        try {
            TCLAP::LongFlagSwitchArg bad(flag, "name", "d");
            ADD_FAILURE() << "flag '" << flag << "' was accepted";
        } catch (TCLAP::SpecificationException& e) {
            EXPECT_EQ(e.error(), "Argument flag cannot be either '-' or '--' or a space.");
        }
    }
    for (const char* name : {"-name", "--name", "two words"}) {
        try {
            TCLAP::LongFlagSwitchArg bad("log", name, "d");
            ADD_FAILURE() << "name '" << name << "' was accepted";
        } catch (TCLAP::SpecificationException& e) {
            EXPECT_EQ(e.error(), "Argument name begin with either '-' or '--' or space.");
        }
    }
    // The one name that may carry the flag "-": together they form the built-in "--" that ends the
    // labelled arguments.
    EXPECT_NO_THROW(TCLAP::LongFlagSwitchArg("-", "ignore_rest", "d"));
    // A flag may be longer than one character, which is what this argument type is for.
    EXPECT_NO_THROW(TCLAP::LongFlagSwitchArg("verbose", "loud", "d"));
}

TEST(ParserExtensions, WideTextWrapping) {
    const OutputProbe out;
    const std::wstring x70(70, L'x');
    EXPECT_EQ(out.wide(x70), "     " + std::string(70, 'x') + "\n\n");
    // No break character: cut after 70 characters.
    EXPECT_EQ(out.wide(x70 + L"y"), "     " + std::string(70, 'x') + "\n     y\n\n");
    // Only commas: the break comes before the last comma among characters
    // 1 to 69, and the next line begins with it.
    const std::wstring commas = std::wstring(30, L'a') + L"," + std::wstring(30, L'b') + L"," + std::wstring(20, L'c');
    // The commas are at positions 30 and 61 of 82 characters. The break falls before the second,
    // so the first line holds 61 characters and the next one starts with the comma.
    EXPECT_EQ(out.wide(commas), "     " + std::string(30, 'a') + "," + std::string(30, 'b') + "\n     ," +
                                    std::string(20, 'c') + "\n\n");
    // A break character right at position 70 gives a full line.
    EXPECT_EQ(out.wide(x70 + L"|z"), "     " + std::string(70, 'x') + "\n     |z\n\n");
    // The line ends at the last blank of a run, the rest of the run is
    // dropped; a newline ends its line.
    const std::wstring words = std::wstring(60, L'w') + L" two   three" + L" " + std::wstring(10, L'v') + L"\nend";
    // The blanks after "two" are at positions 64 to 66 and "three" would run past 70. The line
    // ends at 66, which keeps two blanks and drops the third. The newline in the text leaves an
    // empty line before "end".
    EXPECT_EQ(out.wide(words), "     " + std::string(60, 'w') + " two  \n     three " + std::string(10, 'v') +
                                   "\n\n     end\n\n");
    // Characters beyond ASCII come out as UTF-8, here two bytes each.
    EXPECT_EQ(out.wide(L"caf\u00e9 \u03c3"), "     caf\xC3\xA9 \xCF\x83\n\n");
}

TEST(ParserExtensions, WideDescriptionInTheListing) {
    TCLAP::ExtendedCmdLine cmd("", ' ', "1", "", true);
    // Has no narrow description, so the listing must show the wide text alone, without an empty
    // paragraph before it.
    TCLAP::HideableValueArg<int> wideOnly("", "w", "", false, 0, "int");
    TCLAP::HideableValueArg<int> both("", "b", "narrow", true, 0, "int");
    wideOnly.setWDescription(L"wide text");
    both.setWDescription(L"large");
    cmd.add(wideOnly);
    cmd.add(both);
    // The mark for a required argument is put before the wide description too; an optional one
    // comes back unchanged.
    EXPECT_EQ(both.getWDescription(), L"(required)  large");
    EXPECT_EQ(wideOnly.getWDescription(), L"wide text");
    testing::internal::CaptureStdout();
    cmd.getOutput()->usage(cmd);
    const std::string text = testing::internal::GetCapturedStdout();
    // Nothing was parsed, so no program name has been set and the usage lines before the heading
    // are left out. The 9 is the length of the heading with its blank and two newlines.
    const std::string listing = text.substr(text.find("Where: \n\n") + 9);
    // The required argument was added last and so comes first, with its narrow text followed by
    // the wide one as a paragraph of its own.
    EXPECT_EQ(listing, std::string("   --b <int>\n"
                                   "     (required)  narrow\n\n"
                                   "     (required)  large\n\n\n"
                                   "   --w <int>\n"
                                   "     wide text\n\n\n") +
                           kBuiltInListing);
}
