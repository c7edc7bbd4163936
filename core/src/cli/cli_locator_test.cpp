/*
 * Tests for finding and probing the sf program. Candidate order and duplicate handling are checked
 * through FakeFiles, with inputs built from each platform's real rules by input_for; one test uses
 * the real file system and the default probe. Version probing runs through a real CliGateway over
 * VersionRunner, which returns a scripted result and records each command line. Another probe test
 * runs against a fake sf program, and the last test covers the developer-tool markers.
 */
#include "cli/cli_locator.h"

#include <fstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_sf.h"
#include "workflow/cancel_token.h"

namespace wrenfold {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// A file system of plain names: records every question, answers from a set of files.
struct FakeFiles {
    // Membership is exact, so a listed path must be spelled the way locate_sf_cli normalises its
    // candidates.
    std::set<fs::path> files;
    // Every question in order. locate_sf_cli stops at the first accepted candidate, so this list
    // shows both the order and the early stop.
    std::vector<fs::path> asked;
    SfFileProbe probe() {
        // Captures this, so the FakeFiles must outlive the returned probe; each test keeps it in a
        // local that lives through the call.
        return [this](const fs::path& path) {
            asked.push_back(path);
            return files.contains(path);
        };
    }
};

// Uses the real platform rules and fixed places with test-chosen PATH and HOME, so these tests
// follow any change to sf_rule_set or fixed_sf_locations.
SfDiscoveryInput input_for(CliPlatform platform, std::optional<std::string> path,
                           std::optional<std::string> home) {
    return {std::move(path), std::move(home), fixed_sf_locations(platform), sf_rule_set(platform)};
}

TEST(LocateSfCli, LinuxWalksPathThenTheHomeFolderThenFixedPlaces) {
    FakeFiles fs;
    // "/a::/b: \t:/c:" holds an empty entry, a blank entry and a trailing empty entry, all of them
    // skipped. No file exists, so every candidate is asked and the fallback "sf" comes back.
    EXPECT_EQ(locate_sf_cli(input_for(CliPlatform::Linux, "/a::/b: \t:/c:", "/home/u"), fs.probe()),
              "sf");
    EXPECT_THAT(fs.asked,
                ElementsAre("/a/sf", "/b/sf", "/c/sf", "/home/u/.local/share/sf/client/bin/sf",
                            "/usr/local/bin/sf", "/snap/bin/sf"));

    FakeFiles found;
    found.files = {"/c/sf", "/snap/bin/sf"};
    // The search stops at /c/sf, so /snap/bin/sf is never asked although it exists. Without HOME
    // there is no per-user candidate.
    EXPECT_EQ(locate_sf_cli(input_for(CliPlatform::Linux, "/a:/c", std::nullopt), found.probe()),
              "/c/sf");
    EXPECT_THAT(found.asked, ElementsAre("/a/sf", "/c/sf"));
}

TEST(LocateSfCli, MacOsAddsHomebrewAndUsesTheOtherRules) {
    FakeFiles fs;
    fs.files = {"/usr/local/bin/sf"};
    EXPECT_EQ(locate_sf_cli(input_for(CliPlatform::MacOs, std::nullopt, "/Users/u"), fs.probe()),
              "/usr/local/bin/sf");
    EXPECT_THAT(fs.asked, ElementsAre("/Users/u/.local/share/sf/client/bin/sf",
                                      "/opt/homebrew/bin/sf", "/usr/local/bin/sf"));
}

TEST(LocateSfCli, WindowsTriesEveryProgramNameInOrderPerFolder) {
    FakeFiles fs;
    fs.files = {"/w1/sf", "/w1/sf.cmd", "/w2/sf.exe"};
    // In /w1 the names go sf.exe, then sf.cmd, so sf.cmd wins although a plain sf also exists
    // there, and /w2 is never reached.
    EXPECT_EQ(locate_sf_cli(input_for(CliPlatform::Windows, "/w1;;/w2", "/home/u"), fs.probe()),
              "/w1/sf.cmd");
    EXPECT_THAT(fs.asked, ElementsAre("/w1/sf.exe", "/w1/sf.cmd"));

    FakeFiles none;
    EXPECT_EQ(locate_sf_cli(input_for(CliPlatform::Windows, "/w1", "/h"), none.probe()), "sf");
    EXPECT_THAT(none.asked, ElementsAre("/w1/sf.exe", "/w1/sf.cmd", "/w1/sf.bat", "/w1/sf",
                                        "/h/AppData/Local/sf/client/bin/sf.exe",
                                        "/h/AppData/Local/sf/client/bin/sf.cmd",
                                        "/h/AppData/Local/sf/client/bin/sf.bat",
                                        "/h/AppData/Local/sf/client/bin/sf"))
        << "no fixed places on Windows";
    EXPECT_THAT(fixed_sf_locations(CliPlatform::Windows), IsEmpty());
}

TEST(LocateSfCli, AsksOnceForTheSameFolderAndNeverUnquotesEntries) {
    const fs::path here = fs::current_path();
    FakeFiles fs;
    fs.files = {"/q/sf"};
    // "bin", its absolute form and "./bin" all normalise to one candidate. The quoted entry is a
    // relative folder whose name keeps its quotes. Only candidates under the current folder are
    // kept for the check below.
    const std::string path = "bin:" + (here / "bin").string() + ":./bin:\"/q\"";
    EXPECT_EQ(locate_sf_cli(input_for(CliPlatform::Linux, path, std::nullopt), fs.probe()), "sf")
        << "a quoted entry is joined as written and never names /q";
    std::vector<fs::path> asked_in_path;
    for (const auto& p : fs.asked) {
        if (p.string().starts_with(here.string())) {
            asked_in_path.push_back(p);
        }
    }
    EXPECT_THAT(asked_in_path, ElementsAre(here / "bin/sf", here / "\"/q\"/sf"));
}

// Folder a holds a folder named sf, b a plain file without execute permission, and c a symbolic
// link to an owner-executable script. Only the link qualifies, and the path returned is the link
// itself, not its target.
TEST(LocateSfCli, OnTheRealFileSystemTakesOnlyStartableFiles) {
    testing::TempFolder root;
    const fs::path a = root.path() / "a";
    const fs::path b = root.path() / "b";
    const fs::path c = root.path() / "c";
    fs::create_directories(a / "sf"); // a folder named sf
    fs::create_directories(b);
    fs::create_directories(c);
    std::ofstream(b / "sf") << "not executable";
    std::ofstream(c / "real") << "#!/bin/sh\n";
    fs::permissions(c / "real", fs::perms::owner_all);
    fs::create_symlink(c / "real", c / "sf");
    SfDiscoveryInput input{a.string() + ":" + b.string() + ":" + c.string(),
                           std::nullopt,
                           {},
                           sf_rule_set(CliPlatform::Linux)};
    EXPECT_EQ(locate_sf_cli(input), (c / "sf").string());
}

// Answers `sf version` from a script, through the real gateway.
class VersionRunner final : public CommandRunner {
public:
    // Returned on every call. It can hold either a ProcessOutput or a CliError, so both answers
    // and start failures can be scripted.
    ProcessResult next;
    // Mutable because run_with_environment is const; each call records its full command line.
    mutable std::vector<std::vector<std::string>> commands;
    ProcessResult run_with_environment(std::span<const std::string> command,
                                       const std::optional<fs::path>&, std::chrono::nanoseconds,
                                       const CancelCheck&,
                                       std::span<const EnvironmentPair>) const override {
        commands.emplace_back(command.begin(), command.end());
        return next;
    }
};

// Rows cover success on the canned answer, on a prefixed cliVersion, and on a non-integer status
// whose blank cliVersion falls back to version. Version texts without a dotted number give the
// incompatible text. A bad integer status, exit code or time-out gives the failure sentence. Empty
// output, non-JSON output and a process that failed to start all give the same not-started text.
TEST(ProbeSfVersion, AcceptsVersionAnswersAndTurnsProblemsIntoPrerequisites) {
    const std::string not_started =
        "Salesforce CLI could not be started or did not return a valid version response.";
    const std::string incompatible =
        "Salesforce CLI returned an incompatible version response without cliVersion or version.";
    struct Case {
        ProcessResult output;
        std::string expected; // empty: success
    };
    auto out = [](std::string text, std::int32_t exit = 0, bool timed_out = false) {
        return ProcessResult(ProcessOutput{std::move(text), "", exit, timed_out});
    };
    const Case cases[] = {
        {out(testing::sf_version_answer().dump(2)), ""},
        {out(R"({"status":0,"result":{"cliVersion":"@salesforce/cli/2.150.6"}})"), ""},
        {out(R"({"status":"weird","result":{"cliVersion":" ","version":"2.1"}})"), ""},
        {out(R"({"status":0,"result":{"cliVersion":"unknown"},"version":"1.2.3"})"), incompatible},
        {out(R"({"status":0,"result":{"version":"v2"}})"), incompatible},
        {out(R"({"status":0,"result":{}})"), incompatible},
        {out(R"({"status":1,"result":{"cliVersion":"2.1"}})"),
         "Salesforce CLI version check failed (exit code 0, status 1, timed out: false)."},
        {out(R"({"cliVersion":"2.1"})", 1),
         "Salesforce CLI version check failed (exit code 1, status missing, timed out: false)."},
        {out(R"({"status":0,"cliVersion":"2.1"})", 143, true),
         "Salesforce CLI version check failed (exit code 143, status 0, timed out: true)."},
        {out("", 1), not_started},
        {out("@salesforce/cli/2.150.6 linux-x64 node-v22.23.5\n"), not_started},
        {std::unexpected(
             CliError(CliProcessFailed{"Could not start Salesforce CLI process: x", {}})),
         not_started},
    };
    for (const auto& c : cases) {
        auto runner = std::make_shared<VersionRunner>();
        runner->next = c.output;
        // The runner receives the program name "sf" as the first element of each command.
        CliGateway gateway("sf", runner, nullptr, nullptr);
        auto probed = probe_sf_version(gateway, std::chrono::seconds(120), NeverCancelled{});
        if (c.expected.empty()) {
            EXPECT_TRUE(probed) << probed.error().text();
        } else {
            ASSERT_FALSE(probed) << c.expected;
            EXPECT_EQ(probed.error().kind(), RestError::Kind::Prerequisite);
            EXPECT_EQ(probed.error().text(), c.expected);
        }
        ASSERT_EQ(runner->commands.size(), 1u);
        // Exactly one command per probe, with "--json" added by the gateway after the probe's
        // single argument.
        EXPECT_THAT(runner->commands[0], ElementsAre("sf", "version", "--json"));
    }
}

// The cancellation passes through as kind Cli with the gateway's own sentence, not as the
// prerequisite text.
TEST(ProbeSfVersion, PassesCancellationOn) {
    auto runner = std::make_shared<VersionRunner>();
    CliGateway gateway("sf", runner, nullptr, nullptr);
    auto probed = probe_sf_version(gateway, std::chrono::seconds(120), AlwaysCancelled{});
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error().kind(), RestError::Kind::Cli);
    EXPECT_EQ(probed.error().text(), "Salesforce CLI command was cancelled before start");
}

// End to end through ProcessRunner and a fake program that answers "version --json" with the
// canned answer.
TEST(ProbeSfVersion, WorksAgainstTheFakeSf) {
    testing::FakeSf fake;
    fake.answer({"version", "--json"}, testing::sf_version_answer());
    CliGateway gateway(fake.program().string(), std::make_shared<ProcessRunner>(), nullptr,
                       nullptr);
    auto probed = probe_sf_version(gateway, std::chrono::seconds(120), NeverCancelled{});
    ASSERT_TRUE(probed) << probed.error().text();
    // The version found, for texts that name it.
    EXPECT_EQ(*probed, "2.150.6");
}

// Each marker counts in any letter case and anywhere in the text; an unrelated git error and empty
// text do not.
TEST(IsMissingDeveloperTools, LooksForTheMarkersInAnyLetterCase) {
    const std::pair<const char*, bool> cases[] = {
        {"xcrun: error: invalid active developer path (/Library/Developer/CommandLineTools)", true},
        {"XCRUN: ERROR: something", true},
        {"No Developer Tools Were Found, requesting install.", true},
        {"xcode-select: error: tool 'git' requires Xcode", true},
        {"git: missing xcrun at: /usr/bin/xcrun", true},
        {"fatal: not a git repository", false},
        {"", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(is_missing_developer_tools(text), expected) << text;
    }
}

} // namespace
} // namespace wrenfold
