#include "git/repository_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace wrenfold {
namespace {

TEST(RepositoryPath, NormalisesTypedAndPastedPaths) {
    const std::optional<std::string> home = std::string("/home/ada");
    struct Case {
        std::string text;
        std::optional<std::string> home;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/srv/repo", home, "/srv/repo"},
        {"  /srv/repo\t\n", home, "/srv/repo"},
        {"\"/srv/my repo\"", home, "/srv/my repo"},
        {"'/srv/repo'", home, "/srv/repo"},
        {"\xC2\xAB/srv/repo\xC2\xBB", home, "/srv/repo"},         // « »
        {"\xE2\x80\x98/srv/repo\xE2\x80\x99", home, "/srv/repo"}, // ‘ ’
        {"\xE2\x80\x9C/srv/repo\xE2\x80\x9D", home, "/srv/repo"}, // “ ”
        // One pair only, and only a matching pair.
        {"\"\"/srv/repo\"\"", home, "\"/srv/repo\""},
        {"\"/srv/repo'", home, "\"/srv/repo'"},
        {"\"", home, "\""},
        // Blanks inside the quotes go too: the quotes first, then the blanks they held.
        {" \" /srv/repo \" ", home, "/srv/repo"},
        {"~", home, "/home/ada"},
        {"~/repo", home, "/home/ada/repo"},
        {"~\\repo", home, "/home/ada/repo"},
        {"\"~/repo\"", home, "/home/ada/repo"},
        {"~ada/repo", home, "~ada/repo"},
        {"/srv/~/repo", home, "/srv/~/repo"},
        {"~/repo", std::nullopt, "~/repo"},
        {"", home, ""},
        {"\xE2\x80\x83/srv/repo\xC2\xA0", home, "/srv/repo"}, // Unicode blanks
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_repository_path(c.text, c.home), c.expected) << c.text;
    }
}

TEST(RepositoryPath, PastedTextsLoseInvisibleCharactersAndTypographicQuotes) {
    const std::optional<std::string> home = std::string("/home/ada");
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"\xE2\x80\x8B/srv/repo\xEF\xBB\xBF", "/srv/repo"},              // zero-width space, BOM
        {"\xEF\xBB\xBF \xE2\x80\x8C/srv/repo\xE2\x80\x8D", "/srv/repo"}, // ZWNJ, ZWJ
        {"\xE2\x80\x9C  /srv/my repo \xE2\x80\x9D", "/srv/my repo"},
        {"\xE2\x80\x9C\xE2\x80\x9D", ""},
        {"\"\"", ""},
        {"\xE2\x80\x9D/srv/repo\xE2\x80\x9C", "\xE2\x80\x9D/srv/repo\xE2\x80\x9C"}, // closing first
        {"\"/srv/repo\xE2\x80\x9D", "\"/srv/repo\xE2\x80\x9D"},
        {"\xE2\x80\x8B~/repo", "/home/ada/repo"},
        {"~/", "/home/ada/"},
        {"a\xE2\x80\x8B"
         "b",
         "a\xE2\x80\x8B"
         "b"},                                  // only the ends are trimmed
        {"\xFF /srv/repo ", "\xFF /srv/repo "}, // not UTF-8: kept as it came
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_repository_path(c.text, home), c.expected) << c.text;
    }
    EXPECT_EQ(trim_path_whitespace("\xE2\x80\x8B\t x \xEF\xBB\xBF"), "x");
}

TEST(RepositoryPath, AnExistingFolderIsTakenUnchanged) {
    const auto folder = std::filesystem::temp_directory_path() / " wrenfold repo path ";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(normalize_repository_path(folder.string(), std::string("/home/ada")),
              folder.string());
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace wrenfold
