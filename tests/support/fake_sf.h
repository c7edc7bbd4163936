// Test helper around the fake `sf` (tests/fake_sf/sf): a private folder holding the fake, its
// scenario and its call log. Tests write rules, point the code under test at `program()` (or put
// `folder()` first on a child's PATH) and read back exactly how the fake was called.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenfold::testing {

using Json = nlohmann::ordered_json;

struct FakeSfCall {
    std::vector<std::string> argv; // after the program
    std::string cwd;
    // SF_* variables and "log_env" names the code under test set or changed.
    std::map<std::string, std::string> env;
    std::vector<std::string> bodies;     // contents of "--body @file" / "--file @file"
    std::optional<std::string> manifest; // content of the "--manifest" file during the call
};

class FakeSf {
public:
    FakeSf();
    ~FakeSf();
    FakeSf(const FakeSf&) = delete;
    FakeSf& operator=(const FakeSf&) = delete;

    // A private temporary folder, removed with the fake.
    const std::filesystem::path& folder() const { return folder_; }
    // The fake's absolute path, named "sf".
    std::filesystem::path program() const { return folder_ / "sf"; }

    // Appends a rule (see tests/fake_sf/README.md) and rewrites the scenario file.
    FakeSf& add_rule(Json rule);
    // Shorthand: an exact argument list (with "--json" as the gateway adds it) and its answer.
    FakeSf& answer(std::vector<std::string> args, Json envelope, int exit_code = 0);
    // The Salesforce CLI version the fake answers as (its `version` and its REST shapes).
    FakeSf& cli_version(std::string version);
    // Names of extra environment variables to record besides SF_*.
    FakeSf& log_env(std::vector<std::string> names);

    std::string call_log_text() const;
    std::vector<FakeSfCall> calls() const;
    // "PATH" with this folder first, for a child that should find the fake by name.
    std::pair<std::string, std::string> path_first_entry() const;

private:
    void write_scenario() const;

    std::filesystem::path folder_;
    Json scenario_;
};

// Envelopes shaped as the real CLI prints them.
Json sf_success(Json result, Json warnings = Json::array());
Json sf_failure(std::string name, std::string message, int exit_code, std::string context);
Json sf_version_answer(); // `sf version --json`: no status, no result
// What `api request rest --json` of CLI 2.150.6 prints for an HTTP answer; the fake prints it in
// the shape of the version it answers as (`--include` text for calls without `--json`).
Json sf_rest_answer(int status_code, Json body,
                    std::string content_type = "application/json;charset=UTF-8");
// The two recorded CLI versions: 2.146.3 refuses `--json` on `api request rest`, 2.150.6 takes it.
inline const std::vector<std::string> kRecordedCliVersions{"2.146.3", "2.150.6"};

// A folder under the system temporary folder, removed on destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable of the test process for one scope, then restores what was there.
// Only for tests that start children themselves: the environment is not guarded by a lock.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, const std::string& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// For one scope, TMPDIR names a folder in which this process can make no file: /sys, which refuses
// even root, or else a folder made without write permission (which only root passes); beside it
// a spare folder of the test's own. Where no folder here refuses a file, `refusing` is none and
// TMPDIR stays as it was: a test skips then, with `kNoRefusingFolder`.
class TemporaryFolderTakingNoFile {
public:
    static constexpr const char* kNoRefusingFolder =
        "every folder tried here takes a file (no /sys, and write permission is no bar to this "
        "user)";

    TemporaryFolderTakingNoFile();
    const std::optional<std::filesystem::path>& refusing() const { return refusing_; }
    const std::filesystem::path& spare() const { return spare_; }

private:
    TempFolder scratch_;
    std::optional<std::filesystem::path> refusing_;
    std::filesystem::path spare_;
    std::optional<ScopedEnvironmentVariable> variable_;
};

// Polls `condition` until it holds or `limit` passes; true when it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// Processes of the group that are still alive (zombies excluded), from /proc.
std::vector<int> live_processes_in_group(int process_group);

// Processes still alive (zombies excluded) that were started with `argument` among their
// arguments, from /proc: a test finds the children it started by a mark no other process has.
std::vector<int> live_processes_with_argument(std::string_view argument);

} // namespace wrenfold::testing
