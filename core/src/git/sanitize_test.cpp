#include "git/sanitize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenfold::git {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(GitSanitize, UrlCredentialsAreRemovedWhateverTheyHold) {
    const std::vector<TextCase> cases = {
        {"fatal: https://ada:s3cret@example.com/org/repo.git not found",
         "fatal: https://example.com/org/repo.git not found"},
        {"HTTPS://token@Example.com/x", "HTTPS://Example.com/x"},
        {"git+ssh://git@host:22/r and http://u:p@other/y",
         "git+ssh://host:22/r and http://other/y"},
        // A password holding "@" must not leave its tail behind.
        {"https://ada:p@ss@host/repo", "https://host/repo"},
        {"mail ada@example.com about it", "mail ada@example.com about it"},
        {"https://example.com/a@b", "https://example.com/a@b"},
        {"see 'https://u:pw@host/r'.", "see 'https://host/r'."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_url_credentials(c.input), c.expected) << c.input;
    }
}

TEST(GitSanitize, LocalPathsBecomeTheirLastNamesLongestFirst) {
    const std::vector<std::filesystem::path> paths = {"/work/repo"};
    EXPECT_EQ(redact_local_paths("cannot read /work/repo/force-app/x.xml and /work/other", paths),
              "cannot read repo/force-app/x.xml and work/other");
    // The order the caller gives does not matter, and a folder given twice is harmless.
    const std::vector<std::filesystem::path> two = {"/srv/wt/git-worktree-1", "/srv/repo",
                                                    "/srv/repo"};
    EXPECT_EQ(redact_local_paths("in /srv/repo and /srv/wt/git-worktree-1/a", two),
              "in repo and git-worktree-1/a");
    EXPECT_EQ(redact_local_paths("nothing local here", paths), "nothing local here");
    EXPECT_EQ(replace_repository_path("at /tmp/r/ now", "/tmp/r/"), "at r now");
    EXPECT_EQ(replace_repository_path("untouched", ""), "untouched");
}

TEST(GitSanitize, AbsolutePathTokensAreShortened) {
    const std::vector<TextCase> cases = {
        {"error: '/home/ada/repo/a.txt': denied", "error: 'a.txt': denied"},
        {"open 'C:\\Users\\me\\repo\\a.txt':", "open 'a.txt':"},
        {"\"D:/x/y/\",", "\"y\","},
        {"force-app/main/default stays", "force-app/main/default stays"},
        {"https://example.com/repo stays", "https://example.com/repo stays"},
        {"/ alone", "/ alone"},
        {"'\"' and // and \\\\", "'\"' and // and \\\\"},
        {"keep  two\tspaces /a/b", "keep  two\tspaces b"},
        // Any white space starts a new token, so a path after it is shortened too.
        {"at\v/home/ada/secret/a.txt", "at\va.txt"},
        {"at\u00A0/home/ada/secret/a.txt\u00A0now", "at\u00A0a.txt\u00A0now"},
        {"at\u3000'/home/ada/b':", "at\u3000'b':"},
        {"no separators at all", "no separators at all"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shorten_absolute_paths(c.input), c.expected) << c.input;
    }
}

TEST(GitSanitize, PathsForDisplayAreShortSingleLines) {
    const std::string long_relative(100, 'a');
    const std::vector<TextCase> cases = {
        {"/home/ada/projects/", ""},
        {"/home/ada/projects/app", "app"},
        {"C:\\repos\\app", "app"},
        {"force-app", "force-app"},
        {long_relative, std::string(60, 'a')},
        {"bad\nname\x7f", "bad name "},
        {"https://u:pw@host/pkg", "https://host/pkg"},
        {"\xC2\x85x", " x"}, // a C1 control character is replaced too
        {std::string(70, 'a') + "\xC3\xA9", std::string(60, 'a')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_path_for_display(c.input), c.expected) << c.input;
    }
    // Sixty characters, not sixty bytes.
    std::string accents;
    for (int i = 0; i < 70; ++i) {
        accents += "\xC3\xA9";
    }
    EXPECT_EQ(redact_path_for_display(accents), accents.substr(0, 120));
}

} // namespace
} // namespace wrenfold::git
