/*
 * Backs the fake `sf` helper and the other test supports. FakeSf keeps its JSON scenario in memory
 * and rewrites the whole file in its private folder after every change, so the fake linked into
 * that folder reads the latest rules on each run; `calls` parses the JSON-lines log found beside
 * it. The rest builds CLI-shaped envelopes, sets and restores environment variables per scope,
 * finds a folder that refuses files for TMPDIR, and reads /proc for live processes.
 */
#include "support/fake_sf.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "build_paths.h"
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

extern char** environ;

namespace wrenfold::testing {
namespace {

// Tries up to 100 random names; `create_directory` returns false when the name already exists, so
// a clash just retries, and the folder is then limited to its owner (0700).
std::filesystem::path make_private_folder(const char* prefix) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate =
            std::filesystem::temp_directory_path() /
            (std::string(prefix) + std::to_string(random()) + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
            return candidate;
        }
    }
    throw std::runtime_error("could not create a temporary folder");
}

// A log the fake has not written yet reads as empty text, so `calls` then returns no calls.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TempFolder::TempFolder() : path_(make_private_folder("wrenfold-test-")) {}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// The scenario starts with no rules and with every SF_* variable of the test process under
// "inherited_env"; environment entries without '=' are skipped.
FakeSf::FakeSf()
    : folder_(make_private_folder("wrenfold-fake-sf-")),
      scenario_(Json{{"rules", Json::array()}, {"inherited_env", Json::object()}}) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view assignment(*entry);
        auto equals = assignment.find('=');
        if (assignment.starts_with("SF_") && equals != std::string_view::npos) {
            scenario_["inherited_env"][std::string(assignment.substr(0, equals))] =
                std::string(assignment.substr(equals + 1));
        }
    }
    // The scenario is written at once, so the fake finds a file even before any rule is added.
    std::filesystem::create_symlink(std::filesystem::path(WRENFOLD_FAKE_SF_DIR) / "sf", program());
    write_scenario();
}

FakeSf::~FakeSf() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

// Every change rewrites the full scenario file, and the fake reads it on its next run.
FakeSf& FakeSf::add_rule(Json rule) {
    scenario_["rules"].push_back(std::move(rule));
    write_scenario();
    return *this;
}

// For example, `answer({"org", "display", "--json"}, sf_success(r))` appends {"args": [...],
// "json": {...}, "exit": 0}.
FakeSf& FakeSf::answer(std::vector<std::string> args, Json envelope, int exit_code) {
    return add_rule(
        Json{{"args", std::move(args)}, {"json", std::move(envelope)}, {"exit", exit_code}});
}

FakeSf& FakeSf::cli_version(std::string version) {
    scenario_["cli_version"] = std::move(version);
    write_scenario();
    return *this;
}

// Only names set in the test process now get a value in "inherited_env"; unset names are still
// listed under "log_env".
FakeSf& FakeSf::log_env(std::vector<std::string> names) {
    for (const auto& name : names) {
        if (const char* value = std::getenv(name.c_str())) {
            scenario_["inherited_env"][name] = value;
        }
    }
    scenario_["log_env"] = std::move(names);
    write_scenario();
    return *this;
}

// Writing to a ".tmp" file and renaming it means a fake reading "scenario.json" meanwhile sees the
// old or the new file whole, never a half-written one.
void FakeSf::write_scenario() const {
    auto temporary = folder_ / "scenario.json.tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << scenario_.dump(2);
    }
    std::filesystem::rename(temporary, folder_ / "scenario.json");
}

std::string FakeSf::call_log_text() const {
    return read_file(folder_ / "calls.jsonl");
}

// Each line is one JSON object; "argv", "cwd" and "env" are read as given, while "manifest" and
// "bodies" are taken only when present.
std::vector<FakeSfCall> FakeSf::calls() const {
    std::vector<FakeSfCall> calls;
    std::istringstream lines(call_log_text());
    std::string line;
    while (std::getline(lines, line)) {
        Json entry = Json::parse(line);
        FakeSfCall call;
        call.argv = entry["argv"].get<std::vector<std::string>>();
        call.cwd = entry["cwd"].get<std::string>();
        for (const auto& [name, value] : entry["env"].items()) {
            call.env[name] = value.get<std::string>();
        }
        if (entry.contains("manifest")) {
            call.manifest = entry["manifest"].get<std::string>();
        }
        if (entry.contains("bodies")) {
            call.bodies = entry["bodies"].get<std::vector<std::string>>();
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

// With folder /tmp/wrenfold-fake-sf-12 and PATH /usr/bin this gives
// "/tmp/wrenfold-fake-sf-12:/usr/bin"; an unset or empty PATH gives the folder alone, with no
// trailing ':', which would add the current directory.
std::pair<std::string, std::string> FakeSf::path_first_entry() const {
    const char* path = std::getenv("PATH");
    std::string value = folder_.string();
    if (path != nullptr && *path != '\0') {
        value += ':';
        value += path;
    }
    return {"PATH", value};
}

Json sf_success(Json result, Json warnings) {
    return Json{{"status", 0}, {"result", std::move(result)}, {"warnings", std::move(warnings)}};
}

// The name is repeated as "code", the exit code as "status" and the context as "commandName", and
// the stack begins with "name: message".
Json sf_failure(std::string name, std::string message, int exit_code, std::string context) {
    std::string stack = name + ": " + message +
                        "\n    at SfCommandError.from (file:///sf/lib/SfCommandError.js:48:16)";
    return Json{{"name", name},
                {"message", std::move(message)},
                {"exitCode", exit_code},
                {"context", context},
                {"stack", std::move(stack)},
                {"cause", "undefined"},
                {"warnings", Json::array()},
                {"code", name},
                {"status", exit_code},
                {"commandName", context}};
}

Json sf_version_answer() {
    return Json{{"architecture", "linux-x64"},
                {"cliVersion", "@salesforce/cli/2.150.6"},
                {"nodeVersion", "node-v22.23.5"}};
}

// The envelope status is 1 only for HTTP 400 and above: 404 gives 1, 302 gives 0.
Json sf_rest_answer(int status_code, Json body, std::string content_type) {
    return Json{{"status", status_code >= 400 ? 1 : 0},
                {"result",
                 {{"statusCode", status_code},
                  {"headers", {{"content-type", std::move(content_type)}}},
                  {"body", std::move(body)}}},
                {"warnings", Json::array()}};
}

// Keeps the earlier value so the destructor can put it back; a variable that was unset is unset
// again.
ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::string& value)
    : name_(std::move(name)) {
    if (const char* previous = std::getenv(name_.c_str())) {
        previous_ = previous;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

namespace {

// Whether a file, named or not, can be made in `folder`; one that was made is removed again.
bool takes_a_file(const std::filesystem::path& folder) {
#if defined(O_TMPFILE)
    // An O_TMPFILE file has no name and vanishes on close; where the flag is refused, the named
    // probe below decides.
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        ::close(unnamed);
        return true;
    }
#endif
    const std::filesystem::path probe = folder / ("wrenfold-probe-" + std::to_string(::getpid()));
    const int named = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (named < 0) {
        return false;
    }
    ::close(named);
    ::unlink(probe.c_str());
    return true;
}

} // namespace

// `spare_` is made first. /sys is preferred; otherwise a read-and-execute-only folder is tried,
// which root can still write, so `refusing_` stays empty. `variable_` is declared last and so
// destroyed first, which restores TMPDIR before `scratch_` is removed.
TemporaryFolderTakingNoFile::TemporaryFolderTakingNoFile() : spare_(scratch_.path() / "spare") {
    std::filesystem::create_directory(spare_);
    if (std::filesystem::is_directory("/sys") && !takes_a_file("/sys")) {
        refusing_ = "/sys";
    } else {
        const std::filesystem::path locked = scratch_.path() / "locked";
        std::filesystem::create_directory(locked);
        std::filesystem::permissions(
            locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec,
            std::filesystem::perm_options::replace);
        if (!takes_a_file(locked)) {
            refusing_ = locked;
        }
    }
    if (refusing_) {
        variable_.emplace("TMPDIR", refusing_->string());
    }
}

// The condition is checked before the deadline, so it runs at least once even with a zero limit;
// polls every 10 ms.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A failed listing counts as a group with no live members.
std::vector<int> live_processes_in_group(int process_group) {
    return platform::live_group_members(process_group).value_or(std::vector<int>{});
}

std::vector<int> live_processes_with_argument(std::string_view argument) {
    std::vector<int> found;
    // Only all-digit names under /proc are processes. The command line is NUL-separated; each
    // argument is compared whole, and `break` keeps a process from being counted twice.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A zombie's command line reads empty, and so does one that ended since the listing.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t begin = 0;
        while (begin < text.size()) {
            std::size_t end = text.find('\0', begin);
            if (end == std::string::npos) {
                end = text.size();
            }
            if (std::string_view(text).substr(begin, end - begin) == argument) {
                found.push_back(std::stoi(name));
                break;
            }
            begin = end + 1;
        }
    }
    return found;
}

} // namespace wrenfold::testing
