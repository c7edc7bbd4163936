/*
 * Finds which sf program to start and checks that it answers with a version. locate_sf_cli builds
 * candidates in a fixed order: each PATH entry joined with each platform program name, then the
 * per-user folder under HOME, then the platform's fixed places. It makes each candidate absolute
 * and normal, skips duplicates, and returns the first one the probe accepts, else the bare name
 * "sf". probe_sf_version runs "version" through the gateway and turns every failure except
 * cancellation into a Prerequisite error. is_missing_developer_tools lower-cases text and searches
 * it for marker phrases.
 */
#include "cli/cli_locator.h"

#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>
#include <utf8proc.h>

#include "abort.h"
#include "domain/unicode_text.h"
#include "platform/process.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

constexpr const char* kNotStarted =
    "Salesforce CLI could not be started or did not return a valid version response.";
constexpr const char* kNoVersion =
    "Salesforce CLI returned an incompatible version response without cliVersion or version.";

// A value that is not valid UTF-8 is treated as unset. Lossy decoding replaces the invalid bytes,
// so an inequality means the value would not round-trip.
std::optional<std::string> unicode_environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string text(value);
    if (decode_utf8_lossy(text) != text) {
        return std::nullopt;
    }
    return text;
}

// Compiled once on first use and never freed, so the returned reference stays valid for the whole
// process; a failed compile is reported through check_invariant. The pattern needs digits with at
// least one dotted part, so "2.150.6" matches but "v2" does not.
const RE2& version_pattern() {
    static const RE2* pattern = [] {
        auto* compiled = new RE2(R"(([0-9]+(?:\.[0-9]+)+))");
        check_invariant(compiled->ok(), "version regex is valid");
        return compiled;
    }();
    return *pattern;
}

std::optional<std::string> version_text(const CliEnvelope& envelope) {
    auto from = [](const CliEnvelope& object) -> std::optional<std::string> {
        if (!object.is_object()) {
            return std::nullopt;
        }
        for (const char* key : {"cliVersion", "version"}) {
            auto found = object.find(key);
            if (found != object.end() && found->is_string() &&
                !is_blank(found->get_ref<const std::string&>())) {
                return found->get<std::string>();
            }
        }
        return std::nullopt;
    };
    if (envelope.is_object()) {
        if (auto result = envelope.find("result"); result != envelope.end()) {
            if (auto text = from(*result)) {
                return text;
            }
        }
    }
    return from(envelope);
}

// Lower-cases code point by code point after invalid bytes are replaced, so matching ignores
// letter case beyond ASCII. The output's byte length may differ from the input's.
std::string unicode_lower(std::string_view text) {
    const std::string valid = decode_utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
    utf8proc_ssize_t pos = 0;
    const auto size = static_cast<utf8proc_ssize_t>(valid.size());
    while (pos < size) {
        utf8proc_int32_t code_point = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + pos, size - pos, &code_point);
        if (length <= 0) {
            break; // cannot happen on decoded text
        }
        utf8proc_uint8_t encoded[4];
        utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(code_point), encoded);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
        pos += length;
    }
    return out;
}

} // namespace

// Chosen at compile time, so the rules follow the build target.
CliPlatform current_cli_platform() {
#if defined(_WIN32)
    return CliPlatform::Windows;
#elif defined(__APPLE__)
    return CliPlatform::MacOs;
#else
    return CliPlatform::Linux;
#endif
}

// Windows tries four program names in this order in every folder and splits PATH on ';'. Other
// platforms try only "sf" and split on ':'. The per-user folder is relative; locate_sf_cli joins
// it under HOME.
SfRuleSet sf_rule_set(CliPlatform platform) {
    if (platform == CliPlatform::Windows) {
        return {{"sf.exe", "sf.cmd", "sf.bat", "sf"},
                ';',
                std::filesystem::path("AppData") / "Local" / "sf" / "client" / "bin"};
    }
    return {{"sf"}, ':', std::filesystem::path(".local") / "share" / "sf" / "client" / "bin"};
}

// Windows has none, so there the search ends after PATH and HOME.
std::vector<std::filesystem::path> fixed_sf_locations(CliPlatform platform) {
    switch (platform) {
    case CliPlatform::MacOs:
        return {"/opt/homebrew/bin/sf", "/usr/local/bin/sf"};
    case CliPlatform::Linux:
        return {"/usr/local/bin/sf", "/snap/bin/sf"};
    case CliPlatform::Windows:
        break;
    }
    return {};
}

SfDiscoveryInput sf_discovery_input_from_environment() {
    const CliPlatform platform = current_cli_platform();
    return {unicode_environment_value("PATH"), unicode_environment_value("HOME"),
            fixed_sf_locations(platform), sf_rule_set(platform)};
}

bool is_startable_file(const std::filesystem::path& path) {
    return platform::is_startable_file(path);
}

std::string locate_sf_cli(const SfDiscoveryInput& input, const SfFileProbe& probe) {
    std::vector<std::filesystem::path> candidates;
    // Empty and blank entries, including those from doubled or trailing separators, give no
    // candidates. Entries are used as written and never unquoted, so a quoted entry becomes a
    // folder name with quotes in it.
    if (input.path_value) {
        std::string_view rest = *input.path_value;
        while (true) {
            std::size_t separator = rest.find(input.rules.path_separator);
            std::string_view entry = rest.substr(0, separator);
            if (!is_blank(entry)) {
                for (const auto& name : input.rules.program_names) {
                    candidates.push_back(platform::path_from_text(entry) /
                                         platform::path_from_text(name));
                }
            }
            if (separator == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(separator + 1);
        }
    }
    if (input.home) {
        for (const auto& name : input.rules.program_names) {
            candidates.push_back(platform::path_from_text(*input.home) /
                                 input.rules.per_user_folder / platform::path_from_text(name));
        }
    }
    // Fixed places come last, so a match on PATH or in the per-user folder wins over them.
    candidates.insert(candidates.end(), input.fixed_locations.begin(), input.fixed_locations.end());

    std::set<std::filesystem::path> seen;
    for (const auto& candidate : candidates) {
        std::error_code failed;
        // Relative entries resolve against the current folder. A candidate that cannot be made
        // absolute is skipped instead of failing the search.
        std::filesystem::path absolute = std::filesystem::absolute(candidate, failed);
        if (failed) {
            continue;
        }
        // Normalising before the duplicate check makes "bin", "./bin" and the absolute form of bin
        // one candidate, so the probe is asked at most once per path.
        absolute = absolute.lexically_normal();
        if (!seen.insert(absolute).second) {
            continue;
        }
        if (probe(absolute)) {
            return platform::path_text(absolute);
        }
    }
    // The bare name means callers always get a program to try; a missing CLI then shows up in
    // probe_sf_version.
    return "sf";
}

std::expected<std::string, RestError> probe_sf_version(const CliGateway& gateway,
                                                       std::chrono::nanoseconds timeout,
                                                       const CancelCheck& cancel) {
    const std::vector<std::string> arguments{"version"};
    // No working folder is given. The tests show the gateway appends "--json" to these arguments.
    auto answer = gateway.run_sf_command(arguments, std::nullopt, timeout, cancel);
    if (!answer) {
        // A cancellation is passed on as the Cli error, so callers can tell it apart from a
        // missing CLI. Every other gateway error, including no JSON or malformed JSON, becomes the
        // fixed not-started text.
        if (answer.error().kind() == CliError::Kind::Cancelled) {
            return std::unexpected(RestError::cli(std::move(answer.error())));
        }
        return std::unexpected(RestError::prerequisite(kNotStarted));
    }
    const CliEnvelope& envelope = answer->envelope;
    // Only an integer status is judged. A status of any other type counts as absent, so
    // {"status":"weird"} with exit code 0 still passes.
    const CliEnvelope* status = nullptr;
    if (envelope.is_object()) {
        if (auto found = envelope.find("status");
            found != envelope.end() &&
            (found->is_number_integer() || found->is_number_unsigned())) {
            status = &*found;
        }
    }
    const bool bad_status = status != nullptr && *status != 0;
    // A nonzero integer status, a nonzero exit code or a time-out fails the check; the status
    // shows as its JSON text or as "missing". Exit code 143 with a time-out and status 0 gives
    // "(exit code 143, status 0, timed out: true)".
    if (bad_status || answer->exit_code != 0 || answer->timed_out) {
        return std::unexpected(RestError::prerequisite(fmt::format(
            "Salesforce CLI version check failed (exit code {}, status {}, timed out: {}).",
            answer->exit_code, status != nullptr ? status->dump() : "missing", answer->timed_out)));
    }
    auto text = version_text(envelope);
    std::string number;
    // PartialMatch captures the first dotted number anywhere in the text, so a prefixed value
    // ending ".../cli/2.150.6" yields "2.150.6".
    if (!text || !RE2::PartialMatch(*text, version_pattern(), &number)) {
        return std::unexpected(RestError::prerequisite(kNoVersion));
    }
    return number;
}

// A substring search on the lower-cased text, so "XCRUN: ERROR" also counts; empty text matches no
// marker.
bool is_missing_developer_tools(std::string_view text) {
    const std::string lowered = unicode_lower(text);
    for (std::string_view marker :
         {"xcrun: error", "invalid active developer path", "missing xcrun",
          "no developer tools were found", "xcode-select: error"}) {
        if (lowered.find(marker) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace wrenfold
