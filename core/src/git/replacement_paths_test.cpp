#include "git/replacement_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenfold::git {
namespace {

constexpr std::string_view kClass = "force-app/main/default/classes/A.cls";

TEST(ReplacementFilename, NamesThePathItEndsAtASegment) {
    struct Case {
        std::string_view filename;
        std::string_view path;
        bool named;
    };
    const Case cases[] = {
        {kClass, kClass, true},
        {"classes/A.cls", kClass, true},
        {"A.cls", kClass, true},
        {"./force-app/main/default/classes/A.cls", kClass, true},
        {"s/A.cls", kClass, false}, // inside the segment "classes"
        {"A.cls", "force-app/main/default/classes/BA.cls", false},
        {"A.cls", "force-app/main/default/classes/A.cls-meta.xml", false},
        {"other/force-app/main/default/classes/A.cls", kClass, false},
        {"", kClass, false},
        {"./", kClass, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filename_names(c.filename, c.path), c.named) << c.filename << " / " << c.path;
    }
}

TEST(ReplacementGlob, MatchesAfterAnyLeadingFolders) {
    struct Case {
        std::string_view glob;
        std::vector<std::string_view> named;
        std::vector<std::string_view> not_named;
    };
    const Case cases[] = {
        {"force-app/**/flows/*.flow-meta.xml",
         {"force-app/main/default/flows/F.flow-meta.xml", "force-app/flows/F.flow-meta.xml",
          "repo/force-app/main/flows/F.flow-meta.xml"},
         {"force-app/main/default/flows/sub/F.flow-meta.xml",
          "force-app/main/default/flows/F.flow-meta.xml.bak",
          "xforce-app/main/default/flows/F.flow-meta.xml",
          "force-app/main/default/F.flow-meta.xml"}},
        {"force-app/**/*.{cls,trigger}",
         {"force-app/main/default/classes/C.cls", "force-app/main/default/triggers/T.trigger",
          "force-app/C.cls"},
         {"force-app/main/default/classes/C.cls-meta.xml", "force-app/main/default/pages/P.page",
          "lib/classes/C.cls"}},
        {"*.cls", {"A.cls", kClass, ".cls"}, {"A.cls-meta.xml", "classes/A.cls/x"}},
        {"classes/?.cls",
         {"x/classes/A.cls", "classes/\u00e9.cls"},
         {"x/classes/AB.cls", "x/classes/.cls", "classes/a/.cls"}},
        {"{lib,force-app}/**/A.{cls,cls-meta.xml}",
         {"lib/A.cls", "force-app/main/A.cls-meta.xml", "x/lib/y/A.cls"},
         {"app/A.cls", "lib/A.trigger"}},
        {"{a,}x.cls", {"d/x.cls", "d/ax.cls"}, {"d/bx.cls"}},
        {"a**b.cls", {"d/ab.cls", "d/aQQb.cls"}, {"d/a/b.cls"}}, // "**" inside a name is "*"
        {"a/**", {"a/b", "a/b/c.cls", "x/a/b"}, {"a", "ab/c"}},
        {"**", {"a", kClass}, {}},
        {"./force-app/**/*.cls", {kClass}, {"lib/A.cls"}},
        {"", {}, {kClass}},
    };
    for (const Case& c : cases) {
        const ReplacementGlob glob(c.glob);
        for (std::string_view path : c.named) {
            EXPECT_TRUE(glob.matches(path)) << c.glob << " should name " << path;
        }
        for (std::string_view path : c.not_named) {
            EXPECT_FALSE(glob.matches(path)) << c.glob << " should not name " << path;
        }
    }
}

TEST(ReplacementGlob, OtherSyntaxNamesEveryPath) {
    const std::string_view globs[] = {
        "[AB].cls",
        "force-app/**/!(A).cls",
        "a\\*.cls",
        "!*.cls",
        "{a}.cls",
        "{a,{b,c}}.cls",
        "a}.cls",
        "{a,b.cls",
        "+(a).cls",
        "{1..3}.cls",
        // 2^7 texts: more than are matched one by one.
        "{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}.cls",
    };
    for (std::string_view text : globs) {
        const ReplacementGlob glob(text);
        EXPECT_TRUE(glob.matches("docs/readme.txt")) << text;
        EXPECT_TRUE(glob.matches(kClass)) << text;
    }
    // Six texts of braces are still matched one by one.
    EXPECT_FALSE(ReplacementGlob("{a,b}{a,b}{a,b}.cls").matches("docs/readme.txt"));
    EXPECT_TRUE(ReplacementGlob("{a,b}{a,b}{a,b}.cls").matches("x/bab.cls"));
}

// A backtracking matcher would try every split of the stars here and never finish.
TEST(ReplacementGlob, ManyStarsOverALongPathEndQuickly) {
    const std::string path = "d/" + std::string(20000, 'a');
    EXPECT_FALSE(ReplacementGlob("*a*a*a*a*a*a*a*a*a*a*b").matches(path));
    EXPECT_TRUE(ReplacementGlob("*a*a*a*a*a*a*a*a*a*a*").matches(path));
    const std::string deep = [] {
        std::string text;
        for (int i = 0; i < 5000; ++i) {
            text += "x/";
        }
        return text + "f.cls";
    }();
    EXPECT_FALSE(ReplacementGlob("**/**/**/**/y/**/*.cls").matches(deep));
    EXPECT_TRUE(ReplacementGlob("**/**/x/**/*.cls").matches(deep));
}

TEST(ReplacementMatcher, ChangesANamedFileHoldingTheStringOrByARegex) {
    const std::vector<TextReplacement> entries = {
        {std::string(kClass), std::nullopt, "{{USER}}", false},
        {std::nullopt, "force-app/**/flows/*.flow-meta.xml", std::nullopt, true},
        {std::nullopt, "force-app/**/*.{cls,trigger}", "%%ID%%", false},
        {"pages/P.page", std::nullopt, std::nullopt, false}, // replaces nothing it can name
    };
    const ReplacementMatcher matcher(entries);
    struct Case {
        std::string_view path;
        std::string_view text;
        bool changes;
    };
    const Case cases[] = {
        {kClass, "run as {{USER}}", true},
        {kClass, "run as someone", false},
        {"force-app/main/default/flows/F.flow-meta.xml", "anything", true},
        {"force-app/main/default/classes/C.cls", "id %%ID%%", true},
        {"force-app/main/default/classes/B.cls", "id 42", false},
        {"force-app/main/default/classes/C.cls-meta.xml", "id %%ID%%", false},
        {"force-app/main/default/pages/P.page", "{{USER}} %%ID%%", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matcher.changes(c.path, c.text), c.changes) << c.path << " / " << c.text;
    }
    EXPECT_FALSE(ReplacementMatcher({}).changes(kClass, "{{USER}}"));
}

} // namespace
} // namespace wrenfold::git
