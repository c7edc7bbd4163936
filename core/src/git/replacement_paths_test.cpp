#include "git/replacement_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "git/sfdx_project.h"
#include "support/scratch_folder.h"

namespace wrenfold::git {
namespace {

constexpr std::string_view kClass = "force-app/main/default/classes/A.cls";

// Reference: the CLI's test, a plain suffix of the path; a filename from the project folder
// ("./...") is also taken at a "/", where the CLI never matches it.
TEST(ReplacementFilename, NamesThePathItEndsWith) {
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
        {"s/A.cls", kClass, true}, // inside the segment "classes"
        {"A.cls", "force-app/main/default/classes/BA.cls", true},
        {"A.cls", "force-app/main/default/classes/A.cls-meta.xml", false},
        {"other/force-app/main/default/classes/A.cls", kClass, false},
        {"", kClass, true},
        {"./", kClass, false},
        {"./A.cls", "x/BA.cls", false},
        {"././A.cls", "x/A.cls", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(filename_names(c.filename, c.path), c.named) << c.filename << " / " << c.path;
    }
}

// Reference: the CLI's glob library, as in ReplacementReference (replacement_reference_test.cpp).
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
        {"*.cls", {"A.cls", kClass}, {".cls", "A.cls-meta.xml", "classes/A.cls/x"}},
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

// Reference: none; the binary cannot tell what the CLI would name, so it names every path.
TEST(ReplacementGlob, OtherSyntaxNamesEveryPath) {
    const std::string globs[] = {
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
        "${a,b}.cls",
        std::string(70000, 'a'), // longer than the CLI's glob library takes
        // 2^7 texts: more than are matched one by one.
        "{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}.cls",
    };
    for (const std::string& text : globs) {
        const ReplacementGlob glob(text);
        EXPECT_TRUE(glob.matches("docs/readme.txt")) << text.substr(0, 40);
        EXPECT_TRUE(glob.matches(kClass)) << text.substr(0, 40);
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

// Reference: the CLI changes a named file that holds the string to find, any named file for a
// regular expression, and every named file for an entry with neither.
TEST(ReplacementMatcher, ChangesANamedFileHoldingTheStringOrByARegex) {
    const std::vector<TextReplacement> entries = {
        {std::string(kClass), std::nullopt, "{{USER}}", false},
        {std::nullopt, "force-app/**/flows/*.flow-meta.xml", std::nullopt, true},
        {std::nullopt, "force-app/**/*.{cls,trigger}", "%%ID%%", false},
        {"pages/P.page", std::nullopt, std::nullopt, false}, // no string to find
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
        // No string to find: the CLI puts the value between every two characters.
        {"force-app/main/default/pages/P.page", "{{USER}} %%ID%%", true},
        {"force-app/main/default/pages/Q.page", "{{USER}} %%ID%%", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matcher.changes(c.path, c.text), c.changes) << c.path << " / " << c.text;
    }
    EXPECT_FALSE(ReplacementMatcher({}).changes(kClass, "{{USER}}"));
}

// Reference: the CLI sees a file's absolute path with "/" between folders, on Windows "C:/...".
TEST(ReplacementPaths, TheFolderAsTheCliWritesIt) {
    struct Case {
        std::string_view native;
        PlatformRules rules;
        std::string_view cli;
    };
    const Case cases[] = {
        {"/home/dev/r", PlatformRules::Linux, "/home/dev/r"},
        {"/home/dev/r/", PlatformRules::Linux, "/home/dev/r"},
        {"/", PlatformRules::Linux, "/"},
        {"/home/a\\b", PlatformRules::Linux, "/home/a\\b"}, // a name holding "\"
        {"C:\\Users\\dev\\r", PlatformRules::Windows, "C:/Users/dev/r"},
        {"C:\\Users\\dev\\r\\", PlatformRules::Windows, "C:/Users/dev/r"},
        {"\\\\?\\C:\\Users\\r", PlatformRules::Windows, "C:/Users/r"},
        {"C:\\", PlatformRules::Windows, "C:/"},
        {"\\\\server\\share\\r", PlatformRules::Windows, "//server/share/r"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli_path_form(c.native, c.rules), c.cli) << c.native;
    }
    EXPECT_EQ(cli_file_path("C:/Users/dev/r", "force-app/A.cls"), "C:/Users/dev/r/force-app/A.cls");
    EXPECT_EQ(cli_file_path("/", "force-app/A.cls"), "/force-app/A.cls");
    // On Windows the CLI's answer follows from the same path: "r/..." reaches the folder above.
    const ReplacementMatcher matcher(
        std::vector<TextReplacement>{{std::nullopt, "r/force-app/**/*.cls", "TOKEN", false}});
    EXPECT_TRUE(matcher.changes(
        cli_file_path(cli_path_form("C:\\Users\\r", PlatformRules::Windows), "force-app/A.cls"),
        "TOKEN"));
}

// The CLI runs in the folder with its links resolved; the folder as given is tested too.
TEST(ReplacementPaths, ProjectFoldersWithLinksResolvedAndAsGiven) {
    namespace fs = std::filesystem;
    const platform::ScratchFolder folder;
    const fs::path scratch = fs::canonical(folder.path());
    fs::create_directories(scratch / "real" / "r");
    fs::create_directory_symlink(scratch / "real", scratch / "link");
    const std::string real = (scratch / "real" / "r").string();
    EXPECT_EQ(cli_project_folders(scratch / "link" / "r", scratch / "link" / "r"),
              (std::vector<std::string>{real, (scratch / "link" / "r").string()}));
    EXPECT_EQ(cli_project_folders(scratch / "real" / "r" / "", scratch / "real" / "r" / ""),
              (std::vector<std::string>{real}));
    // A repository chosen by a folder below its top level (git names the top level with its
    // links resolved): the CLI runs at the top level, reached as the user reaches it.
    fs::create_directories(scratch / "real" / "r" / "force-app" / "main");
    EXPECT_EQ(cli_project_folders(real, scratch / "link" / "r" / "force-app" / "main" / ""),
              (std::vector<std::string>{real, (scratch / "link" / "r").string()}));
    EXPECT_EQ(cli_project_folders(real, scratch / "real" / "r" / "force-app"),
              (std::vector<std::string>{real}));
    EXPECT_EQ(cli_project_folders({}, scratch / "real" / "r" / "force-app"),
              (std::vector<std::string>{real + "/force-app"}));
}

} // namespace
} // namespace wrenfold::git
