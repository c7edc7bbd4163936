/*
 * Table-driven tests of `user_data_dir` for all three platforms and of `repository_display_name`.
 * `table` turns a map into an `EnvironmentSource`, so each case controls exactly which variables
 * exist. Because the platform rules are passed as a value, every case runs on any build machine.
 */
#include "domain/user_data_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace wrenfold {
namespace {

using Environment = std::map<std::string, std::string>;

EnvironmentSource table(Environment values) {
    // The map is moved into the lambda, so the returned function owns its copy and outlives the
    // argument. A missing key gives none, the same as an unset variable.
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

// `what` labels a failing case; an `expected` of none means no folder should be found.
struct FolderCase {
    const char* what;
    PlatformRules rules;
    Environment environment;
    std::optional<std::string> expected;
};

// The cases check precedence, blank values, values kept untrimmed, and that each platform ignores
// the variables of the other platforms.
TEST(UserDataDir, FollowsEachPlatformsRules) {
    const FolderCase cases[] = {
        {"xdg absolute",
         PlatformRules::Linux,
         {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}},
         "/xdg/tarnwick"},
        {"xdg relative",
         PlatformRules::Linux,
         {{"XDG_DATA_HOME", "xdg"}, {"HOME", "/home/u"}},
         "/home/u/.local/share/tarnwick"},
        {"xdg blank",
         PlatformRules::Linux,
         {{"XDG_DATA_HOME", " \t"}, {"HOME", "/home/u"}},
         "/home/u/.local/share/tarnwick"},
        {"xdg with leading blank",
         PlatformRules::Linux,
         {{"XDG_DATA_HOME", " /xdg"}, {"HOME", "/home/u"}},
         "/home/u/.local/share/tarnwick"},
        {"xdg untrimmed", PlatformRules::Linux, {{"XDG_DATA_HOME", "/xdg "}}, "/xdg /tarnwick"},
        {"linux without home", PlatformRules::Linux, {{"XDG_DATA_HOME", "rel"}}, std::nullopt},
        {"linux home blank", PlatformRules::Linux, {{"HOME", "\xC2\xA0"}}, std::nullopt},
        {"linux ignores appdata", PlatformRules::Linux, {{"APPDATA", "/a"}}, std::nullopt},
        {"macos",
         PlatformRules::MacOs,
         {{"HOME", "/Users/u"}, {"XDG_DATA_HOME", "/xdg"}},
         "/Users/u/Library/Application Support/tarnwick"},
        {"macos without home", PlatformRules::MacOs, {{"XDG_DATA_HOME", "/xdg"}}, std::nullopt},
        {"windows",
         PlatformRules::Windows,
         {{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}},
         "C:\\Users\\u\\AppData\\Roaming/tarnwick"},
        {"windows trailing blanks kept",
         PlatformRules::Windows,
         {{"APPDATA", "D:\\data  "}},
         "D:\\data  /tarnwick"},
        {"windows blank", PlatformRules::Windows, {{"APPDATA", "   "}}, std::nullopt},
        {"windows ignores home", PlatformRules::Windows, {{"HOME", "/home/u"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto folder = user_data_dir(c.rules, table(c.environment));
        if (c.expected) {
            ASSERT_TRUE(folder.has_value()) << c.what;
            // Comparing the path's `string()` checks the exact text. This is how "/xdg /tarnwick"
            // shows that trailing blanks are kept.
            EXPECT_EQ(folder->string(), *c.expected) << c.what;
        } else {
            EXPECT_EQ(folder, std::nullopt) << c.what;
        }
    }
}

TEST(RepositoryDisplayName, IsTheFoldersOwnName) {
    // With or without a trailing separator, the result is the folder's own name.
    EXPECT_EQ(repository_display_name("/home/u/repos/sales-app"), "sales-app");
    EXPECT_EQ(repository_display_name("/home/u/repos/sales-app/"), "sales-app");
    EXPECT_EQ(repository_display_name("repos/app/."), "app");
    EXPECT_EQ(repository_display_name("app"), "app");
    // The root, the empty path and "." have no ordinary component left, so each gives the
    // fallback.
    EXPECT_EQ(repository_display_name("/"), "repository");
    EXPECT_EQ(repository_display_name(""), "repository");
    EXPECT_EQ(repository_display_name("."), "repository");
    EXPECT_EQ(repository_display_name("/home/u/repos/.."), "repository");
    // The trailing ill-formed byte comes back as U+FFFD, not dropped.
    EXPECT_EQ(repository_display_name("/r/app\xFF"), "app\xEF\xBF\xBD");
}

} // namespace
} // namespace wrenfold
