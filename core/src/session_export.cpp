/*
 * Turns a session scenario into JSON and back. Writing builds two-space indented text directly,
 * with no JSON tree. The text is handed to a writer in pieces, and a size check after each name
 * stops an export that would exceed the limit imports accept. Reading loads the file under that
 * same limit, checks UTF-8, parses with a nesting cap, and then validates each member in turn,
 * failing on the first bad one. Each failure becomes a SessionScenarioError that can produce its
 * own message text. Enum values are mapped to and from their words through tables indexed by the
 * enum's numeric value.
 */
#include "session_export.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <numeric>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "domain/json_string.h"
#include "domain/name_checks.h"
#include "domain/text_pieces.h"
#include "domain/unicode_text.h"
#include "model/deploy_mode.h"
#include "model/permission_types.h"
#include "platform/bounded_read.h"

namespace wrenfold {
namespace {

using Json = nlohmann::ordered_json;

// Deeper files are refused as unparsable; no valid scenario comes near it.
constexpr int kMaxNesting = 512;

// Thrown from the parse callback to stop at the nesting cap. parse_session_scenario catches it and
// turns it into a parse error.
struct ExportTooDeep {};

// Returns the enum whose numeric value equals the word's index in the table, so the table order
// must match the enum order. For example, "REVIEWING" sits at index 1 and gives ScenarioScreen
// value 1. A word not in the table gives nullopt.
template <class Enum, std::size_t N>
std::optional<Enum> lookup(std::string_view text, const std::string_view (&words)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (words[i] == text) {
            return static_cast<Enum>(i);
        }
    }
    return std::nullopt;
}

// These tables serve both directions, the text functions and lookup. A new value must therefore
// take the same position here as in its enum.
constexpr std::string_view kScreenWords[] = {"SELECTING", "REVIEWING", "SELECTING_TESTS",
                                             "SELECTING_FLS_CONTAINERS", "RESULTS"};
constexpr std::string_view kTargetHealthWords[] = {"fixAndDeploy", "deployWithoutFixing",
                                                   "deployAfterRecheck"};

// Indented JSON written straight into a text, laid out exactly as the JSON library's two-space
// dump lays out the same tree: "{}" and "[]" when empty, otherwise one member or element a line.
class IndentedJson {
public:
    // Only ever appends to the referenced text and never reads it back. Its own state lives in
    // empty_ and after_key_, so the owner may hand on and clear the text between calls.
    explicit IndentedJson(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Sets after_key_, so the value's place() writes no separator and the value stays on the key's
    // line.
    void key(std::string_view name) {
        place();
        append_json_string(out_, name);
        out_ += ": ";
        after_key_ = true;
    }
    void string(std::string_view text) {
        place();
        append_json_string(out_, text);
    }
    // Twenty characters hold the 20 digits of the largest uint64, so to_chars always has room.
    void number(std::uint64_t value) {
        place();
        char digits[20];
        const auto written = std::to_chars(digits, digits + sizeof digits, value);
        out_.append(digits, static_cast<std::size_t>(written.ptr - digits));
    }
    void boolean(bool value) {
        place();
        out_ += value ? "true" : "false";
    }
    void null() {
        place();
        out_ += "null";
    }

private:
    // Puts the separator and the indent before a member or element; a value after its key
    // follows on the same line.
    void place() {
        // A value after a key, or a value written before any container is open, gets no separator.
        if (std::exchange(after_key_, false) || empty_.empty()) {
            return;
        }
        // The first entry in a container gets only a newline, and later entries get a comma first.
        // For example, {a:1,b:2} comes out as "{", then "\n  \"a\": 1", then ",\n  \"b\": 2", then
        // "\n}".
        out_ += empty_.back() ? "\n" : ",\n";
        empty_.back() = false;
        out_.append(2 * empty_.size(), ' ');
    }
    void open(char bracket) {
        place();
        out_ += bracket;
        empty_.push_back(true);
    }
    void close(char bracket) {
        // An empty container closes right after its bracket, giving "{}" or "[]". Otherwise the
        // closing bracket goes on a new line at the indent of the enclosing level. Each close
        // needs a matching open.
        const bool was_empty = empty_.back();
        empty_.pop_back();
        if (!was_empty) {
            out_ += '\n';
            out_.append(2 * empty_.size(), ' ');
        }
        out_ += bracket;
    }

    std::string& out_;
    // The flag is cleared by the first member or element, which decides both the comma and the
    // closing layout.
    std::vector<bool> empty_; // per open container: nothing written in it yet
    bool after_key_ = false;
};

// The file text as it grows: handed on in pieces of about 256 KB and counted against the limit,
// so a selection of millions of names neither sits in memory as text nor runs past what an
// import accepts.
class ScenarioPieces {
public:
    // 256 << 10 is 262144 bytes, the size at which the text is handed on.
    explicit ScenarioPieces(const std::function<bool(std::string_view)>& write)
        : pieces_(write, std::size_t{256} << 10) {}

    std::string& text() { return pieces_.text(); }
    // Called after each name: false once the text has reached the limit (more always follows)
    // or a write failed.
    bool keep_going() {
        if (pieces_.size() >= kSessionScenarioSizeLimit) {
            outcome_ = ScenarioWriteOutcome::TooLarge;
            return false;
        }
        // A failed write is recorded as the outcome, so the caller can return it after stopping at
        // the point of failure.
        if (!pieces_.hand_on_when_full()) {
            outcome_ = ScenarioWriteOutcome::WriteFailed;
            return false;
        }
        return true;
    }
    // Called once the text is complete.
    ScenarioWriteOutcome finish() {
        // Uses > where keep_going uses >=: once the text is complete, a size exactly at the limit
        // is allowed because nothing more follows.
        if (pieces_.size() > kSessionScenarioSizeLimit) {
            return ScenarioWriteOutcome::TooLarge;
        }
        return pieces_.hand_on() ? ScenarioWriteOutcome::Written
                                 : ScenarioWriteOutcome::WriteFailed;
    }
    ScenarioWriteOutcome outcome() const { return outcome_; }

private:
    TextPieces pieces_;
    // Stays Written unless keep_going stops the export.
    ScenarioWriteOutcome outcome_ = ScenarioWriteOutcome::Written;
};

// An absent endpoint is written as null. An org endpoint gets kind and alias, and any other
// endpoint is written as git with repository and branch.
void write_scenario_endpoint(IndentedJson& json, const std::optional<ScenarioEndpoint>& endpoint) {
    if (!endpoint) {
        json.null();
        return;
    }
    json.begin_object();
    if (const auto* org = std::get_if<ScenarioOrgEndpoint>(&*endpoint)) {
        json.key("kind");
        json.string("org");
        json.key("alias");
        json.string(org->alias);
    } else {
        const auto& git = std::get<ScenarioGitEndpoint>(*endpoint);
        json.key("kind");
        json.string("git");
        json.key("repository");
        json.string(git.repository);
        json.key("branch");
        json.string(git.branch);
    }
    json.end_object();
}

using ReadResult = std::expected<void, SessionScenarioError>;

// A missing or null member gives no endpoint, and any other non-object fails. The kind picks which
// string members are required; members beyond those are ignored, and an unrecognised kind is
// reported together with its text.
std::expected<std::optional<ScenarioEndpoint>, SessionScenarioError>
read_scenario_endpoint(const Json& root, const char* member) {
    const auto found = root.find(member);
    if (found == root.end() || found->is_null()) {
        return std::optional<ScenarioEndpoint>();
    }
    const Json& value = *found;
    if (!value.is_object()) {
        return std::unexpected(SessionScenarioError::invalid_field(member));
    }
    const auto kind = value.find("kind");
    if (kind == value.end() || !kind->is_string()) {
        return std::unexpected(SessionScenarioError::invalid_field(member));
    }
    const std::string& kind_text = kind->get_ref<const std::string&>();
    // The pointer refers into value inside the parsed tree. It is null when the member is missing
    // or is not a string.
    auto text_member = [&](const char* name) -> const std::string* {
        const auto it = value.find(name);
        return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    if (kind_text == "org") {
        const std::string* alias = text_member("alias");
        if (!alias) {
            return std::unexpected(SessionScenarioError::invalid_field(member));
        }
        return std::optional<ScenarioEndpoint>(ScenarioOrgEndpoint{*alias});
    }
    if (kind_text == "git") {
        const std::string* repository = text_member("repository");
        const std::string* branch = text_member("branch");
        if (!repository || !branch) {
            return std::unexpected(SessionScenarioError::invalid_field(member));
        }
        return std::optional<ScenarioEndpoint>(ScenarioGitEndpoint{*repository, *branch});
    }
    return std::unexpected(SessionScenarioError::unknown_value("endpoint kind", kind_text));
}

// Record kinds are read like every other type: they are selectable in the picker, so a scenario
// that selected one must come back in.
std::expected<ComponentSelection, SessionScenarioError> read_type_name_map(const Json& value,
                                                                           const char* member) {
    // Expects an object that maps type ids to arrays of names. One unknown type id or non-string
    // name fails the whole map, and duplicate names collapse in the set.
    if (!value.is_object()) {
        return std::unexpected(SessionScenarioError::invalid_field(member));
    }
    ComponentSelection selection;
    for (const auto& [name, names] : value.items()) {
        const std::optional<MetadataType> type = metadata_type_from_id(name);
        if (!type) {
            return std::unexpected(SessionScenarioError::unknown_value("metadata type", name));
        }
        if (!names.is_array()) {
            return std::unexpected(SessionScenarioError::invalid_field(member));
        }
        // Names of these two types must also pass is_plain_component_name. Other types take any
        // string.
        const bool plain_names_only =
            *type == MetadataType::ProductBundle || *type == MetadataType::ConstraintModel;
        // Indexing creates the entry before any name is read, so a type given with [] stays in the
        // selection with no names.
        std::set<std::string>& set = selection[*type];
        for (const Json& element : names) {
            if (!element.is_string()) {
                return std::unexpected(SessionScenarioError::invalid_field(member));
            }
            const std::string& text = element.get_ref<const std::string&>();
            if (plain_names_only && !is_plain_component_name(text)) {
                return std::unexpected(SessionScenarioError::invalid_field(member));
            }
            set.insert(text);
        }
    }
    return selection;
}

std::expected<ContainerChoices, SessionScenarioError>
read_permission_containers(const Json& value) {
    const char* member = "permissionContainers";
    if (!value.is_array()) {
        return std::unexpected(SessionScenarioError::invalid_field(member));
    }
    ContainerChoices containers;
    for (const Json& element : value) {
        if (!element.is_object()) {
            return std::unexpected(SessionScenarioError::invalid_field(member));
        }
        const auto kind = element.find("kind");
        const auto api_name = element.find("apiName");
        if (kind == element.end() || !kind->is_string() || api_name == element.end() ||
            !api_name->is_string()) {
            return std::unexpected(SessionScenarioError::invalid_field(member));
        }
        const std::string& kind_text = kind->get_ref<const std::string&>();
        const auto container_kind = permission_container_kind_from_wire(kind_text);
        if (!container_kind) {
            return std::unexpected(
                SessionScenarioError::unknown_value("permission container kind", kind_text));
        }
        containers.push_back(
            ContainerChoice{*container_kind, api_name->get_ref<const std::string&>()});
    }
    // Sorting and then removing duplicates makes the result independent of the file's order and
    // repeats, for example [B, A, B] becomes [A, B].
    std::sort(containers.begin(), containers.end());
    containers.erase(std::unique(containers.begin(), containers.end()), containers.end());
    return containers;
}

// A member that holds one of a fixed set of words: absent is none.
template <class Enum>
std::expected<std::optional<Enum>, SessionScenarioError>
read_word(const Json& root, const char* member, const char* what,
          std::optional<Enum> (*parse)(std::string_view)) {
    // Only absence means "none". A member that is present must be a string, so null fails here,
    // unlike an endpoint where null is treated as absent.
    const auto found = root.find(member);
    if (found == root.end()) {
        return std::optional<Enum>();
    }
    if (!found->is_string()) {
        return std::unexpected(SessionScenarioError::invalid_field(member));
    }
    const std::string& text = found->get_ref<const std::string&>();
    std::optional<Enum> value = parse(text);
    if (!value) {
        return std::unexpected(SessionScenarioError::unknown_value(what, text));
    }
    return value;
}

// Text with no leading '[' or no "] " is kept whole.
std::string parse_reason(const nlohmann::json::exception& error) {
    std::string_view text = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!text.empty() && text.front() == '[') {
        const std::size_t end = text.find("] ");
        if (end != std::string_view::npos) {
            text.remove_prefix(end + 2);
        }
    }
    return std::string(text);
}

} // namespace

// first_ carries the reason, field, version text or category, and second_ carries the unknown
// value. The version list in the message should match the 1 to 4 range that the parser accepts.
std::string SessionScenarioError::text() const {
    switch (kind_) {
    case Kind::Read:
        return fmt::format("Could not read the session scenario file: {}", first_);
    case Kind::TooLarge:
        return "The session scenario file is too large (limit 5 MB).";
    case Kind::Parse:
        return fmt::format("Could not parse the session scenario file: {}", first_);
    case Kind::NotAnObject:
        return "The session scenario file root must be a JSON object.";
    case Kind::UnsupportedVersion:
        return fmt::format(
            "Unsupported session scenario format version {} (supported versions: 1, 2, 3 and 4).",
            first_);
    case Kind::InvalidField:
        return fmt::format("The session scenario file has an invalid \"{}\" field.", first_);
    case Kind::UnknownValue:
        return fmt::format("Unknown {} \"{}\" in the session scenario file.", first_, second_);
    }
    return {};
}

// Indexes the table directly by the enum's numeric value.
std::string_view scenario_screen_text(ScenarioScreen screen) {
    return kScreenWords[static_cast<std::size_t>(screen)];
}
std::string_view scenario_target_health_text(ScenarioTargetHealth choice) {
    return kTargetHealthWords[static_cast<std::size_t>(choice)];
}
std::optional<ScenarioScreen> parse_scenario_screen(std::string_view text) {
    return lookup<ScenarioScreen>(text, kScreenWords);
}
std::optional<ScenarioTargetHealth> parse_target_health_choice(std::string_view text) {
    return lookup<ScenarioTargetHealth>(text, kTargetHealthWords);
}
std::optional<FlsMode> parse_permissions_mode(std::string_view text) {
    return fls_mode_from_wire(text);
}
std::optional<DeployMode> parse_deploy_mode(std::string_view text) {
    return deploy_mode_from_wire(text);
}

// Members are written in a fixed order. Optional members are written only when set, and version is
// always 4. Size and writer failures are checked after each name or container, and finish checks
// the final size. When the export stops early, the pieces already handed on stay with the writer.
ScenarioWriteOutcome
write_session_scenario_in_pieces(const SessionScenario& scenario,
                                 const std::function<bool(std::string_view)>& write) {
    // Texts held from outside (aliases, names) may carry ill-formed UTF-8; they are written with
    // U+FFFD rather than failing the export.
    ScenarioPieces pieces(write);
    IndentedJson json(pieces.text());
    json.begin_object();
    json.key("version");
    json.number(4);
    if (scenario.screen) {
        json.key("screen");
        json.string(scenario_screen_text(*scenario.screen));
    }
    json.key("capturedAt");
    json.number(scenario.captured_at);
    json.key("source");
    write_scenario_endpoint(json, scenario.source);
    json.key("target");
    write_scenario_endpoint(json, scenario.target);
    json.key("comparisonManifest");
    json.begin_object();
    // The manifest is written in the iteration order of comparison_manifest, with each type's
    // names as one array.
    for (const auto& [type, names] : scenario.comparison_manifest) {
        json.key(type.id());
        json.begin_array();
        for (std::string_view name : names) {
            json.string(name);
            if (!pieces.keep_going()) {
                return pieces.outcome();
            }
        }
        json.end_array();
    }
    json.end_object();
    if (scenario.deploy_selection) {
        // The keys are ordered by type, then name: each type's names are one run.
        json.key("deploySelection");
        json.begin_object();
        std::optional<MetadataType> open_type;
        // A run of keys opens an array when its type changes. For example, (A,x), (A,y), (B,z)
        // become "A": ["x","y"] and "B": ["z"], and the last array is closed after the loop.
        for (const ComponentKey& key : *scenario.deploy_selection) {
            if (open_type != key.metadata_type) {
                if (open_type) {
                    json.end_array();
                }
                open_type = key.metadata_type;
                json.key(key.metadata_type.id());
                json.begin_array();
            }
            json.string(key.name);
            if (!pieces.keep_going()) {
                return pieces.outcome();
            }
        }
        if (open_type) {
            json.end_array();
        }
        json.end_object();
    }
    if (scenario.permissions_mode) {
        json.key("permissionsMode");
        json.string(fls_mode_wire_name(*scenario.permissions_mode));
    }
    if (scenario.apex_tests) {
        // Sorted through positions rather than copies of the names.
        const NameList& tests = *scenario.apex_tests;
        // Positions are 32-bit and index NameList through begin(), so the sort moves integers
        // rather than strings. The output is in name order whatever order the list was built in.
        std::vector<std::uint32_t> order(tests.size());
        std::iota(order.begin(), order.end(), std::uint32_t{0});
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return tests.begin()[a] < tests.begin()[b];
        });
        json.key("apexTests");
        json.begin_array();
        for (const std::uint32_t at : order) {
            json.string(tests.begin()[at]);
            if (!pieces.keep_going()) {
                return pieces.outcome();
            }
        }
        json.end_array();
    }
    if (scenario.permission_containers) {
        json.key("permissionContainers");
        json.begin_array();
        for (const ContainerChoice& container : *scenario.permission_containers) {
            json.begin_object();
            json.key("kind");
            json.string(permission_container_kind_wire_name(container.kind));
            json.key("apiName");
            json.string(container.api_name);
            json.end_object();
            if (!pieces.keep_going()) {
                return pieces.outcome();
            }
        }
        json.end_array();
    }
    if (scenario.deploy_mode) {
        json.key("deployMode");
        json.string(deploy_mode_wire_name(*scenario.deploy_mode));
        json.key("deployModeIsFinal");
        json.boolean(scenario.deploy_mode_is_final);
    }
    if (scenario.target_health) {
        json.key("targetHealth");
        json.string(scenario_target_health_text(*scenario.target_health));
    }
    json.end_object();
    // The closing newline is added directly and is counted by finish's size check.
    pieces.text().push_back('\n');
    return pieces.finish();
}

// Collects every piece into one string. The writer here never fails, so only a text over the limit
// gives nullopt.
std::optional<std::string> write_session_scenario(const SessionScenario& scenario) {
    std::string text;
    const auto outcome = write_session_scenario_in_pieces(scenario, [&](std::string_view piece) {
        text.append(piece);
        return true;
    });
    if (outcome != ScenarioWriteOutcome::Written) {
        return std::nullopt;
    }
    return text;
}

std::expected<SessionScenario, SessionScenarioError>
read_session_scenario_file(const std::filesystem::path& path) {
    // Uses the same limit the writer enforces. FileTooLarge maps to too_large, and every other
    // failure is read as an OsError and reported through its text.
    auto bytes = platform::read_file_bounded(path, kSessionScenarioSizeLimit);
    if (!bytes) {
        if (std::holds_alternative<platform::FileTooLarge>(bytes.error())) {
            return std::unexpected(SessionScenarioError::too_large());
        }
        return std::unexpected(
            SessionScenarioError::read(std::get<platform::OsError>(bytes.error()).text()));
    }
    // Ill-formed UTF-8 is refused as a read error before the parser ever sees the text.
    if (!is_valid_utf8(*bytes)) {
        return std::unexpected(SessionScenarioError::read("stream did not contain valid UTF-8"));
    }
    return parse_session_scenario(*bytes);
}

std::expected<SessionScenario, SessionScenarioError> parse_session_scenario(std::string_view text) {
    Json root;
    try {
        // The callback sees each parse event with its depth. Anything deeper than 512 throws, and
        // always answering true keeps every value.
        root = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxNesting) {
                throw ExportTooDeep{};
            }
            return true;
        });
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(SessionScenarioError::parse(parse_reason(error)));
    } catch (const ExportTooDeep&) {
        return std::unexpected(
            SessionScenarioError::parse(fmt::format("nesting deeper than {} levels", kMaxNesting)));
    }
    if (!root.is_object()) {
        return std::unexpected(SessionScenarioError::not_an_object());
    }

    SessionScenario scenario;
    const auto version = root.find("version");
    if (version == root.end()) {
        return std::unexpected(SessionScenarioError::unsupported_version("missing"));
    }
    // Only an integer from 1 to 4 is accepted. A float such as 4.0 or a string fails, and the
    // offending value is dumped compactly into the message, with bad UTF-8 replaced.
    const bool supported = (version->is_number_unsigned() || version->is_number_integer()) &&
                           version->get<std::int64_t>() >= 1 && version->get<std::int64_t>() <= 4;
    if (!supported) {
        return std::unexpected(SessionScenarioError::unsupported_version(
            version->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    }

    const auto captured = root.find("capturedAt");
    // is_number_integer also holds for unsigned numbers, so only a signed value below zero is
    // rejected here, for example -1. A missing or non-integer member is also rejected.
    if (captured == root.end() || !captured->is_number_integer() ||
        (!captured->is_number_unsigned() && captured->get<std::int64_t>() < 0)) {
        return std::unexpected(SessionScenarioError::invalid_field("capturedAt"));
    }
    scenario.captured_at = captured->is_number_unsigned()
                               ? captured->get<std::uint64_t>()
                               : static_cast<std::uint64_t>(captured->get<std::int64_t>());

    auto source = read_scenario_endpoint(root, "source");
    if (!source) {
        return std::unexpected(source.error());
    }
    scenario.source = std::move(*source);
    auto target = read_scenario_endpoint(root, "target");
    if (!target) {
        return std::unexpected(target.error());
    }
    scenario.target = std::move(*target);

    // A missing comparison manifest leaves the scenario's default. A present one is read through
    // the same validation as deploySelection.
    if (const auto manifest = root.find("comparisonManifest"); manifest != root.end()) {
        auto selection = read_type_name_map(*manifest, "comparisonManifest");
        if (!selection) {
            return std::unexpected(selection.error());
        }
        scenario.comparison_manifest = to_name_selection(*selection);
    }
    if (const auto deploy = root.find("deploySelection"); deploy != root.end()) {
        auto selection = read_type_name_map(*deploy, "deploySelection");
        if (!selection) {
            return std::unexpected(selection.error());
        }
        // The names are flattened into a set of ComponentKey, which the writer iterates as runs of
        // one type at a time.
        std::set<ComponentKey> keys;
        for (const auto& [type, names] : *selection) {
            for (const std::string& name : names) {
                keys.insert(ComponentKey{type, name});
            }
        }
        scenario.deploy_selection = std::move(keys);
    }

    auto permissions =
        read_word<FlsMode>(root, "permissionsMode", "permissions mode", &parse_permissions_mode);
    if (!permissions) {
        return std::unexpected(permissions.error());
    }
    scenario.permissions_mode = *permissions;

    if (const auto tests = root.find("apexTests"); tests != root.end()) {
        if (!tests->is_array()) {
            return std::unexpected(SessionScenarioError::invalid_field("apexTests"));
        }
        // Names keep the file's order and repeats when added. Only the writer sorts them.
        NameList::Builder names;
        for (const Json& element : *tests) {
            if (!element.is_string()) {
                return std::unexpected(SessionScenarioError::invalid_field("apexTests"));
            }
            names.add(element.get_ref<const std::string&>());
        }
        scenario.apex_tests = std::move(names).build();
    }

    if (const auto containers = root.find("permissionContainers"); containers != root.end()) {
        auto read = read_permission_containers(*containers);
        if (!read) {
            return std::unexpected(read.error());
        }
        scenario.permission_containers = std::move(*read);
    }

    auto deploy_mode = read_word<DeployMode>(root, "deployMode", "deploy mode", &parse_deploy_mode);
    if (!deploy_mode) {
        return std::unexpected(deploy_mode.error());
    }
    scenario.deploy_mode = *deploy_mode;

    // Unlike the other members, a deployModeIsFinal that is not a boolean is ignored, and the
    // default is kept.
    if (const auto final_flag = root.find("deployModeIsFinal");
        final_flag != root.end() && final_flag->is_boolean()) {
        scenario.deploy_mode_is_final = final_flag->get<bool>();
    }

    auto screen = read_word<ScenarioScreen>(root, "screen", "screen", &parse_scenario_screen);
    if (!screen) {
        return std::unexpected(screen.error());
    }
    scenario.screen = *screen;

    auto health = read_word<ScenarioTargetHealth>(root, "targetHealth", "targetHealth",
                                                  &parse_target_health_choice);
    if (!health) {
        return std::unexpected(health.error());
    }
    scenario.target_health = *health;
    return scenario;
}

// Replaces every "{0}" in the template with text and leaves other braces as they are. Inserted
// text is never searched again, so "{0}/{0}" with "a" becomes "a/a". An empty template gives an
// empty result.
std::string fill_placeholder(std::string_view template_text, std::string_view text) {
    std::string out;
    out.reserve(template_text.size() + text.size());
    std::size_t at = 0;
    for (;;) {
        const std::size_t found = template_text.find("{0}", at);
        if (found == std::string_view::npos) {
            out.append(template_text.substr(at));
            return out;
        }
        out.append(template_text.substr(at, found - at));
        out.append(text);
        at = found + 3;
    }
}

} // namespace wrenfold
