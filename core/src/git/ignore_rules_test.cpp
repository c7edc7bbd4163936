#include "git/ignore_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenfold::git {
namespace {

// Names are read as Node reads them: each maximal ill-formed subpart one U+FFFD.
TEST(IgnoreRules, BytesAreReadAsNodeReadsThem) {
    const std::pair<std::string_view, std::u16string_view> cases[] = {
        {"a\xC3\xA4", u"a\u00E4"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xE2\x82.", u"\uFFFD."},
        {"\xED\xA0\x80x", u"\uFFFD\uFFFD\uFFFDx"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xC3(", u"\uFFFD("},
        {"\xF0\x9F\x98", u"\uFFFD"},
    };
    for (const auto& [bytes, units] : cases) {
        EXPECT_EQ(utf16_as_node_decodes(bytes), units) << bytes;
    }
}

// The library's rewrite, step by step: its own sources for a few lines.
TEST(IgnoreRules, LinesBecomeTheLibrarysExpressions) {
    const std::pair<std::u16string_view, std::u16string_view> cases[] = {
        {u"**/classes/[!D]rop.*", u"^(?:.*\\/)?classes\\/[!D]rop\\.[^/]*(?=$|\\/$)"},
        {u"/docs/", u"^docs\\/$"},
        {u"a/**/b", u"^a(?:\\/[^\\/]+)*\\/b(?=$|\\/$)"},
        {u"x?y", u"(?:^|\\/)x[^\\/]y(?=$|\\/$)"},
        {u"[z-a]b", u"(?:^|\\/)[]b(?=$|\\/$)"},
        {u"a\\ ", u"(?:^|\\/)a (?=$|\\/$)"},
    };
    for (const auto& [pattern, source] : cases) {
        EXPECT_EQ(ignore_regex_source(pattern), source);
    }
}

// A folder left out decides for all below it, whatever a later line takes back; the last line
// that matches decides otherwise. Letter case folds as JavaScript folds one UTF-16 unit.
TEST(IgnoreRules, FoldersDecideFirstAndTheLastMatchingLineDecides) {
    const auto rules = IgnoreRules::compile("out/\n!out/keep.txt\n*.md\n!KEEP.md\n**/k.cls\n"
                                            "**/s.cls\n**/[\xC3\xB6-\xC3\xA4].x\n**/*.x\n");
    const std::pair<std::string_view, bool> cases[] = {
        {"out/keep.txt", true},
        {"a/out/b/c", true},
        {"outer/keep.txt", false},
        {"a/readme.MD", true},
        {"keep.md", false},
        {"k.cls", true},
        {"\xE2\x84\xAA.cls", false}, // the Kelvin sign
        {"\xC5\xBF.cls", false},     // the long s
        {"S.cls", true},
        {"a.x", true},
    };
    for (const auto& [path, left_out] : cases) {
        EXPECT_EQ(rules.ignores(path), left_out) << path;
        EXPECT_EQ(rules.ignores(path), left_out) << path << " again";
    }
    EXPECT_EQ(rules.uncompilable(), std::vector<std::string>{"**/[\xC3\xB6-\xC3\xA4].x"});
}

} // namespace
} // namespace wrenfold::git
