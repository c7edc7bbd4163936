// The session scenario file: where a user's session stood (endpoints, compared components, the
// rows picked for deployment and the deployment choices) as indented JSON. "workflow/exportSession"
// writes it and "workflow/importSession" reads it back; the format version written is 4 and
// versions 1 to 4 are read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "metadata_types/metadata_type.h"
#include "metadata_types/name_set.h"
#include "model/container_choice.h"
#include "model/deploy_mode.h"
#include "model/permission_types.h"

namespace wrenfold {

inline constexpr std::uint64_t kSessionScenarioSizeLimit = 5242880;

enum class ScenarioScreen : std::uint8_t {
    Selecting = 0,
    Reviewing = 1,
    SelectingTests = 2,
    SelectingFlsContainers = 3,
    Results = 4,
};

enum class ScenarioTargetHealth : std::uint8_t {
    FixAndDeploy = 0,
    DeployWithoutFixing = 1,
    DeployAfterRecheck = 2,
};

struct ScenarioOrgEndpoint {
    std::string alias; // as held, neither trimmed nor checked

    bool operator==(const ScenarioOrgEndpoint&) const = default;
};

struct ScenarioGitEndpoint {
    std::string repository; // the folder's display name, not its path
    std::string branch;

    bool operator==(const ScenarioGitEndpoint&) const = default;
};

using ScenarioEndpoint = std::variant<ScenarioOrgEndpoint, ScenarioGitEndpoint>;

struct SessionScenario {
    std::uint64_t captured_at = 0; // ms since the Unix epoch
    std::optional<ScenarioEndpoint> source;
    std::optional<ScenarioEndpoint> target;
    NameSelection comparison_manifest;
    std::optional<std::set<ComponentKey>> deploy_selection;
    std::optional<FlsMode> permissions_mode;
    std::optional<NameList> apex_tests; // written sorted, repeats kept
    std::optional<ContainerChoices> permission_containers;
    std::optional<DeployMode> deploy_mode;
    bool deploy_mode_is_final = false; // written only together with `deploy_mode`
    std::optional<ScenarioScreen> screen;
    std::optional<ScenarioTargetHealth> target_health;

    bool operator==(const SessionScenario&) const = default;
};

class SessionScenarioError {
public:
    enum class Kind : std::uint8_t {
        Read,
        TooLarge,
        Parse,
        NotAnObject,
        UnsupportedVersion,
        InvalidField,
        UnknownValue,
    };

    static SessionScenarioError read(std::string reason) {
        return {Kind::Read, std::move(reason), {}};
    }
    static SessionScenarioError too_large() { return {Kind::TooLarge, {}, {}}; }
    static SessionScenarioError parse(std::string reason) {
        return {Kind::Parse, std::move(reason), {}};
    }
    static SessionScenarioError not_an_object() { return {Kind::NotAnObject, {}, {}}; }
    static SessionScenarioError unsupported_version(std::string version) {
        return {Kind::UnsupportedVersion, std::move(version), {}};
    }
    static SessionScenarioError invalid_field(std::string member) {
        return {Kind::InvalidField, std::move(member), {}};
    }
    // `what` is one of "endpoint kind", "metadata type", "permission container kind",
    // "permissions mode", "deploy mode", "screen", "targetHealth".
    static SessionScenarioError unknown_value(std::string what, std::string value) {
        return {Kind::UnknownValue, std::move(what), std::move(value)};
    }

    Kind kind() const { return kind_; }
    // The sentence shown to the user.
    std::string text() const;

    bool operator==(const SessionScenarioError&) const = default;

private:
    SessionScenarioError(Kind kind, std::string first, std::string second)
        : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

    Kind kind_;
    std::string first_;
    std::string second_;
};

enum class ScenarioWriteOutcome : std::uint8_t { Written, TooLarge, WriteFailed };

// The file text, indented JSON followed by one line feed, handed to `write` in pieces; `write`
// answers false once it failed. Writing stops as soon as the text would be larger than an
// import accepts (kSessionScenarioSizeLimit): TooLarge.
ScenarioWriteOutcome
write_session_scenario_in_pieces(const SessionScenario& scenario,
                                 const std::function<bool(std::string_view)>& write);
// The whole text in memory; none when it would be larger than an import accepts.
std::optional<std::string> write_session_scenario(const SessionScenario& scenario);

// Reads and parses a file; a file over 5242880 bytes is refused before it is read.
std::expected<SessionScenario, SessionScenarioError>
read_session_scenario_file(const std::filesystem::path& path);

// Parses text already in memory; the members are examined in a fixed order and the first
// failure is the answer.
std::expected<SessionScenario, SessionScenarioError> parse_session_scenario(std::string_view text);

// The wire words of the choice enums, and their exact (case-sensitive) readers.
std::string_view scenario_screen_text(ScenarioScreen screen);
std::string_view scenario_target_health_text(ScenarioTargetHealth choice);
std::optional<ScenarioScreen> parse_scenario_screen(std::string_view text);
std::optional<ScenarioTargetHealth> parse_target_health_choice(std::string_view text);
std::optional<FlsMode> parse_permissions_mode(std::string_view text);
std::optional<DeployMode> parse_deploy_mode(std::string_view text);

// Every "{0}" of the template replaced by `text`, left to right without overlaps; the inserted
// text is never scanned again.
std::string fill_placeholder(std::string_view template_text, std::string_view text);

} // namespace wrenfold
