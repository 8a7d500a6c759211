/*
 * Compares shellQuote's output with the exact text expected for each input in a table.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Application/ShellQuote.h"

TEST(ShellQuote, QuotesOnlyWhatNeedsIt) {
    // Control characters call for the $'...' form, where UTF-8 bytes stay raw. The bell string is
    // joined from two pieces because C++ would read \x07e as one escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"./", "./"},
        {"data/map_1.ccp4", "data/map_1.ccp4"},
        {"/a-b/c+d,e:f=g@h%i", "/a-b/c+d,e:f=g@h%i"},
        {"", "''"},
        {"my model.pdb", "'my model.pdb'"},
        {"it's", "'it'\\''s'"},
        {"$HOME/*", "'$HOME/*'"},
        {"a\nb", "$'a\\nb'"},
        {"tab\there", "$'tab\\there'"},
        {"x\\y\n'z'", "$'x\\\\y\\n\\'z\\''"},
        {std::string("bell\x07") + "e", "$'bell\\x07e'"},
        {"caf\xC3\xA9 \n", "$'caf\xC3\xA9 \\n'"},
    };
    for (const auto& c : cases) EXPECT_EQ(shellQuote(c.first), c.second) << c.first;
}
