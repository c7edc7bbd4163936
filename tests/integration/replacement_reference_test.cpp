// What the Salesforce CLI would change as it deploys, by the replacement entries of
// sfdx-project.json, pinned to the CLI's own answers: the binary must block every file the CLI
// would change. The rows come from replacement_paths_reference.mjs beside this file.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "git/replacement_paths.h"
#include "git/sfdx_project.h"

namespace wrenfold::git {
namespace {

// Reference: the CLI's own answers, computed by replacement_paths_reference.mjs beside this file
// (minimatch 9.0.9). Where the CLI leaves a file alone the binary may still block it, and such a
// row says why; where the CLI changes a file the binary must block it.
TEST(ReplacementReference, ChangesWhatTheCliWouldChange) {
    // One reference case: a single replacement entry as raw JSON text, an absolute file path, and
    // the CLI's own answer for that file.
    struct Row {
        // Spliced alone into a "replacements" array before parsing, so each row is parsed as a
        // project with exactly one replacement entry.
        std::string_view entry;
        // Rows use both a POSIX home folder and a "C:/" drive path with the same project below.
        // The expected answers are the same for both, so a match must not depend on what lies
        // above the project folder.
        std::string_view path;
        // True where the CLI would rewrite the file during a deploy.
        bool cli;
        // Null unless the binary may block a file the CLI leaves alone. It then holds the reason,
        // and the expected answer becomes true. Every row that sets it has cli false.
        const char* extra_block = nullptr;
    };
    const Row rows[] = {
        {R"({"filename":"force-app/main/default/classes/A.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"filename":"Constants.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/AppConstants.cls)", true},
        {R"({"filename":"es/Rep23.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/Rep23.cls)", true},
        {R"({"filename":"A.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/BA.cls)", true},
        {R"({"filename":"","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"filename":"","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/lwc/c/c.js)", true},
        {R"({"filename":"/force-app/main/default/classes/PagedResult.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/PagedResult.cls)", true},
        {R"({"filename":"r/force-app/main/default/classes/A.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"filename":"/home/dev/r/force-app/main/default/classes/A.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"filename":"A.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls-meta.xml)", false},
        {R"({"filename":"other/force-app/main/default/classes/A.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", false},
        {R"({"filename":"./force-app/main/default/classes/A.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", false,
         "a leading \"./\" is taken as the project folder"},
        {R"({"filename":"force-app/main/default/classes/A.cls","stringToReplace":"TOKEN"})",
         R"(C:/Users/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"force-app/**/*.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"/force-app/**/*.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"force-app//main/**/*.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"x/../force-app/**/*.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"*/../A.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"r/force-app/**/*.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"dev/r/**/*.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"*/A.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"{,x}/A.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"force-app/**/*.{cls,trigger}","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/triggers/T.trigger)", true},
        {R"({"glob":"force-app/**/*.{cls,trigger}","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls-meta.xml)", false},
        {R"({"glob":"lwc/**","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/lwc/c/c.js)", true},
        {R"({"glob":"classes/?.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"classes/?.cls","stringToReplace":"TOKEN"})",
         "/home/dev/r/force-app/main/default/classes/\u00e9.cls", true},
        {R"({"glob":"classes/?.cls","stringToReplace":"TOKEN"})",
         "/home/dev/r/force-app/main/default/classes/\U0001f600.cls", false},
        {R"({"glob":"classes/??.cls","stringToReplace":"TOKEN"})",
         "/home/dev/r/force-app/main/default/classes/\U0001f600.cls", true},
        {R"({"glob":"*.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/.cls)", false},
        {R"({"glob":"force-app/**/*.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/.work/r/force-app/main/default/classes/A.cls)", false},
        {R"({"glob":".work/r/**/*.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/.work/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"classes/*","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/.hidden)", false},
        {R"({"glob":"force-app/**/*.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/.x/A.cls)", false},
        {R"({"glob":"A.cls/","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", false},
        {R"({"glob":"default/classes","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/)", true},
        {R"({"glob":"default/classes","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/x)", false},
        {R"({"glob":"","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", false},
        {R"({"glob":"force-app/**/*.cls","stringToReplace":"TOKEN"})",
         R"(C:/Users/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"r/force-app/**/*.cls","stringToReplace":"TOKEN"})",
         R"(C:/Users/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"./force-app/**/*.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", false,
         "a leading \"./\" is taken as the project folder"},
        {R"({"glob":"${a,b}.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/a.cls)", false,
         "after \"$\" a brace is not read here"},
        {R"({"glob":"${a,b}.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/${a,b}.cls)", true},
        {R"({"glob":"{a}.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/{a}.cls)", true},
        {R"({"glob":"{a,{b,c}}.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/c.cls)", true},
        {R"({"glob":"{1..3}.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/2.cls)", true},
        {R"({"glob":"[AB].cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"[AB].cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/C.cls)", false,
         "character classes are not read here"},
        {R"({"glob":"+(A|B).cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/C.cls)", false,
         "pattern groups are not read here"},
        {R"({"filename":null,"stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", false},
        {R"({"filename":5,"stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A5)", false},
        {R"({"glob":null,"stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/null)", false},
        {R"({"glob":null,"filename":"A.cls","stringToReplace":"TOKEN"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"filename":"A.cls"})", R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"glob":"**/*.cls","replaceWithEnv":"X"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", true},
        {R"({"filename":"A.cls","stringToReplace":"OTHER"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", false},
        {R"({"filename":"A.cls","regexToReplace":"OTHER"})",
         R"(/home/dev/r/force-app/main/default/classes/A.cls)", false,
         "the binary blocks every file a regex entry names; the CLI changes only where the regex "
         "matches"},
        // A lone surrogate escape names the files whose UTF-16 names hold that half.
        {R"({"filename":"\ude00.js","stringToReplace":"TOKEN"})",
         "/home/dev/r/force-app/main/default/lwc/c/\U0001F600.js", true},
        {R"({"glob":"**/\ud83d*","stringToReplace":"TOKEN"})",
         "/home/dev/r/force-app/main/default/lwc/c/\U0001F600.js", true},
        {R"({"filename":"\ude00.js","stringToReplace":"TOKEN"})",
         "/home/dev/r/force-app/main/default/lwc/c/\U0001F601.js", false,
         "which half an escape read as U+FFFD stood for is not known: every file whose name holds "
         "a character outside the BMP is blocked"},
        {R"({"filename":"\ude00.js","stringToReplace":"TOKEN"})",
         "/home/dev/r/force-app/main/default/lwc/c/c.js", false},
    };
    // Each row gets its own parse and matcher, so no entry can affect another row's answer.
    for (const Row& row : rows) {
        // For example, {"filename":"A.cls","stringToReplace":"TOKEN"} becomes {"replacements":
        // [{"filename":"A.cls","stringToReplace":"TOKEN"}]}.
        const ProjectReplacements read =
            parse_project_replacements(R"({"replacements": [)" + std::string(row.entry) + "]}");
        // Every row must parse as readable, including entries whose filename is null or 5, or
        // whose glob is null. A row that failed to parse would leave no entries to check, so this
        // stops the test and prints the entry.
        ASSERT_FALSE(read.unreadable) << row.entry;
        // Built from every entry the parse kept, which here is the one entry of the row.
        const ReplacementMatcher matcher(read.entries);
        EXPECT_EQ(matcher.changes(row.path, "TOKEN"), row.cli || row.extra_block != nullptr)
            << row.entry << " / " << row.path;
    }
}

} // namespace
} // namespace wrenfold::git
