/*
 * Stands in for the application service in tests. Each scripted operation appends its name and
 * arguments to a JSON-lines call log, then reads the script file afresh. It picks the first answer
 * whose "op" matches, whose "when" fields equal the arguments, and whose "times" budget is not
 * used up. It returns that answer's "error" as an AppError, or converts its "result" into the
 * domain type. An answer may "hold" until a release file exists. A comparison gets a
 * ScriptedWorkspace that logs its removal, and creates and deletes real folders when the script
 * names one. Operations the script does not cover go straight to the wrapped real service.
 */
#include "scripted_service/scripted_app_service.h"

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "app/comparison/session_creation.h"
#include "model/container_choice.h"
#include "model/permission_types.h"

namespace wrenfold::testing {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Every mistake found in a script is reported with ErrorKind::Operation.
AppError script_error(std::string text) {
    return make_app_error(ErrorKind::Operation, std::move(text));
}

// A missing key or a non-string value gives the fallback: {"name": 5} read with no fallback yields
// "".
std::string text_or(const Json& object, const char* key, std::string fallback = {}) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// Keeps "absent" (nullopt) apart from an empty string. A non-string value counts as absent.
std::optional<std::string> optional_text(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Only a JSON true reads as true. The string "true" or the number 1 read as false.
bool flag(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// A missing or non-array key gives an empty list. Each item must be a string, because get throws
// on any other type.
std::vector<std::string> texts(const Json& object, const char* key) {
    std::vector<std::string> out;
    const auto found = object.find(key);
    if (found != object.end() && found->is_array()) {
        for (const Json& item : *found) {
            out.push_back(item.get<std::string>());
        }
    }
    return out;
}

// Script values are trusted test input: a wrong word is a mistake in the test, reported as one.
template <typename Enum, std::size_t N>
Enum word(const Json& object, const char* key, const std::array<std::string_view, N>& words,
          Enum fallback) {
    // The enum value is the word's index in the array, so each array must list its words in the
    // enum's declared order. For example, "UPDATE" is index 1 in kChanges and becomes RowChange
    // value 1. An absent or null key gives the fallback, and a non-string value throws from get.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return fallback;
    }
    const std::string given = found->get<std::string>();
    for (std::size_t i = 0; i < N; ++i) {
        if (words[i] == given) {
            return static_cast<Enum>(i);
        }
    }
    // For example, {"change": "MAYBE"} throws "script: 'MAYBE' is no valid value of 'change'".
    // convert and compare_components turn this into an Operation error.
    throw std::runtime_error(fmt::format("script: '{}' is no valid value of '{}'", given, key));
}

// These tables are read by index both ways: word turns a script word into an enum value, and
// deploy turns an enum value back into its word for the log.
constexpr std::array<std::string_view, 5> kOrgKinds{"nonScratch", "scratch", "sandbox", "devHub",
                                                    "other"};
// Also read for OutcomeOperation in read_deploy_outcome, so that enum's first three values take
// these words in this order.
constexpr std::array<std::string_view, 3> kChanges{"ADD", "UPDATE", "NO_CHANGE"};
constexpr std::array<std::string_view, 4> kScopes{"FULL", "TRACKING_ONLY", "PERMISSIONS_ONLY",
                                                  "RECORDS"};
constexpr std::array<std::string_view, 3> kOutcomeStatuses{"SUCCEEDED", "FAILED", "NOT_ATTEMPTED"};
constexpr std::array<std::string_view, 4> kPermissionStatuses{"UPDATED", "SKIPPED", "FAILED",
                                                              "NOT_ATTEMPTED"};
constexpr std::array<std::string_view, 3> kFindingKinds{"UNFIXABLE", "DUPLICATE",
                                                        "MISSING_CATALOG"};
constexpr std::array<std::string_view, 6> kSubjectKinds{"FIELD",     "OBJECT", "APEX_CLASS",
                                                        "APEX_PAGE", "TAB",    "RECORD_TYPE"};
constexpr std::array<std::string_view, 3> kFlsModes{"NONE", "ADDITIVE", "ALL"};
constexpr std::array<std::string_view, 3> kDeployModes{"BEST_EFFORT", "VALIDATE_ONLY",
                                                       "ALL_OR_NOTHING"};

// The entry's own "metadataType" must name a known type, or the read throws. "name" defaults to
// empty.
ComponentKey read_key(const Json& key) {
    const std::string id = text_or(key, "metadataType");
    const auto type = metadata_type_from_id(id);
    if (!type) {
        throw std::runtime_error(fmt::format("script: unknown metadata type '{}'", id));
    }
    return ComponentKey{*type, text_or(key, "name")};
}

// Keys equal under ComponentKey ordering collapse into one.
std::set<ComponentKey> read_keys(const Json& keys) {
    std::set<ComponentKey> out;
    for (const Json& key : keys) {
        out.insert(read_key(key));
    }
    return out;
}

// Ordered JSON keeps "metadataType" before "name" in the logged lines.
OrderedJson key_json(const ComponentKey& key) {
    return OrderedJson{{"metadataType", std::string(key.metadata_type.id())}, {"name", key.name}};
}

// Iterating the set writes keys in ComponentKey order, so the logged selection does not depend on
// how the caller built it.
OrderedJson keys_json(const std::set<ComponentKey>& keys) {
    OrderedJson out = OrderedJson::array();
    for (const ComponentKey& key : keys) {
        out.push_back(key_json(key));
    }
    return out;
}

// The name a script uses for a side: the alias of an org, the folder of a repository.
std::string side_name(const SideSelection& side) {
    return side.is_org() ? side.as_org().alias : side.as_git().path;
}

// The result is iterated as an array of org objects. A missing "kind" gives OrgKind::NonScratch.
std::vector<OrgSummary> read_orgs(const Json& result) {
    std::vector<OrgSummary> orgs;
    for (const Json& entry : result) {
        OrgSummary org;
        org.alias = text_or(entry, "alias");
        org.username = text_or(entry, "username");
        org.org_id = text_or(entry, "orgId");
        org.instance_url = optional_text(entry, "instanceUrl");
        org.connected_status = optional_text(entry, "connectedStatus");
        org.instance_api_version = optional_text(entry, "instanceApiVersion");
        org.kind = word(entry, "kind", kOrgKinds, OrgKind::NonScratch);
        orgs.push_back(std::move(org));
    }
    return orgs;
}

// The label falls back to the apiName when the script gives none.
std::vector<ComponentSummary> read_components(const Json& result) {
    std::vector<ComponentSummary> components;
    for (const Json& entry : result) {
        components.push_back(ComponentSummary{text_or(entry, "apiName"),
                                              text_or(entry, "label", text_or(entry, "apiName")),
                                              ComponentOrigin::Plain});
    }
    return components;
}

// A listing as an org gives it: the components alone.
ComponentListing read_listing(const Json& result) {
    return ComponentListing{read_components(result), {}};
}

// A row with its source document: "text" is the document's text, "code" the code body.
ComparisonRow read_row(const Json& entry) {
    // The row's own "metadataType" and "name" give the document's key, so an unknown type fails
    // the whole comparison answer.
    ComponentKey key = read_key(entry);
    ComponentDocument document;
    document.name = std::move(key.name);
    document.metadata_type = key.metadata_type;
    document.text = text_or(entry, "text");
    if (const auto code = optional_text(entry, "code")) {
        // A code file is set only when "code" is a string. Otherwise the document has text alone.
        document.code_file = CodeFile{"", 1, *code};
    }
    ComparisonRow row;
    row.component = std::move(document);
    row.change = word(entry, "change", kChanges, RowChange::NoChange);
    row.deployable = flag(entry, "deployable");
    row.scope = word(entry, "scope", kScopes, DeployScope::Full);
    row.block_reason = optional_text(entry, "blockReason");
    row.body_changed = flag(entry, "bodyChanged");
    row.edited = flag(entry, "edited");
    row.required_by = optional_text(entry, "requiredBy");
    row.definition_changed = flag(entry, "definitionChanged");
    // Either side's value may be absent, which stays nullopt rather than becoming an empty string.
    if (const auto found = entry.find("attributeDifferences"); found != entry.end()) {
        for (const Json& difference : *found) {
            row.attribute_differences.push_back(AttributeDifference{
                text_or(difference, "displayName"), optional_text(difference, "targetValue"),
                optional_text(difference, "sourceValue")});
        }
    }
    return row;
}

// {"from": key, "to": [keys]} entries into a relation map of the session.
std::map<ComponentKey, std::set<ComponentKey>> read_relation(const Json& result, const char* key) {
    std::map<ComponentKey, std::set<ComponentKey>> out;
    if (const auto found = result.find(key); found != result.end()) {
        for (const Json& entry : *found) {
            // A repeated "from" key replaces the earlier set of targets; it does not merge with
            // it.
            out[read_key(entry.at("from"))] = read_keys(entry.at("to"));
        }
    }
    return out;
}

// A session's workspace: without a folder it removes nothing; with one (the script's
// "workspace") it holds real project and edits folders and removes them. Either way the removal
// is logged.
class ScriptedWorkspace final : public Workspace {
public:
    // With no root, root() is empty, so remove() only logs the call.
    explicit ScriptedWorkspace(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    // The folders are created up front so the session can write into them. A failure throws
    // filesystem_error, which compare_components turns into a script error.
    ScriptedWorkspace(std::shared_ptr<CallLog> log, const std::filesystem::path& root)
        : Workspace(root), log_(std::move(log)) {
        std::filesystem::create_directories(source_project());
        std::filesystem::create_directories(target_project());
        std::filesystem::create_directories(edits());
    }
    // The workspace exists before its session does, so the id is set once the session has been
    // created. Until then, removals are logged with session 0.
    void set_session(std::uint64_t session) { session_ = session; }
    // The call is logged before anything is deleted, so the log records the removal even when the
    // deletion then fails. The error_code overload turns a failure into a WorkspaceIo error
    // instead of throwing.
    std::expected<void, WorkspaceError> remove() override {
        log_->append("removeWorkspace", OrderedJson{{"session", session_}});
        if (!root().empty()) {
            std::error_code error;
            std::filesystem::remove_all(root(), error);
            if (error) {
                return std::unexpected(
                    WorkspaceError(WorkspaceIo{"Could not remove the workspace", error}));
            }
        }
        return {};
    }

private:
    std::shared_ptr<CallLog> log_;
    std::uint64_t session_ = 0;
};

// Missing keys leave the outcome's defaults. "deployedByTarget" is taken only when it is an
// unsigned integer. A missing "run" or "failed" in "testsSummary" counts as 0.
DeployOutcome read_deploy_outcome(const Json& result) {
    DeployOutcome outcome;
    outcome.summary = text_or(result, "summary");
    outcome.sanitized_details = text_or(result, "sanitizedDetails");
    outcome.deploy_mode = word(result, "deployMode", kDeployModes, DeployMode::BestEffort);
    outcome.quick_deploy = flag(result, "quickDeploy");
    if (const auto found = result.find("deployedByTarget");
        found != result.end() && found->is_number_unsigned()) {
        outcome.deployed_by_target = found->get<std::uint64_t>();
    }
    if (const auto found = result.find("testsSummary");
        found != result.end() && found->is_object()) {
        outcome.tests_summary = TestsSummary{found->value("run", 0u), found->value("failed", 0u)};
    }
    if (const auto found = result.find("quickDeployOffer");
        found != result.end() && found->is_object()) {
        outcome.quick_deploy_offer =
            QuickDeployOffer{text_or(*found, "validatedJobId"), text_or(*found, "targetAlias")};
    }
    if (const auto found = result.find("rows"); found != result.end()) {
        for (const Json& entry : *found) {
            // Every result row needs a known "metadataType". Only the type of the key is used
            // here, and the name comes from "name".
            ComponentOutcomeRow row{text_or(entry, "name"), read_key(entry).metadata_type,
                                    text_or(entry, "message")};
            // Uses the kChanges words, so "NO_CHANGE" gives the third OutcomeOperation value.
            row.operation = word(entry, "operation", kChanges, OutcomeOperation::Add);
            row.status = word(entry, "status", kOutcomeStatuses, OutcomeStatus::Succeeded);
            outcome.rows.push_back(std::move(row));
        }
    }
    if (const auto found = result.find("permissionResults"); found != result.end()) {
        for (const Json& entry : *found) {
            PermissionOutcomeRow row;
            row.container_api_name = text_or(entry, "containerApiName");
            // The label falls back to the container's API name, which is read just above.
            row.container_label = text_or(entry, "containerLabel", row.container_api_name);
            row.subject = text_or(entry, "subject");
            row.status =
                word(entry, "status", kPermissionStatuses, PermissionOutcomeStatus::Updated);
            row.message = text_or(entry, "message");
            row.profile = flag(entry, "profile");
            // Field grants only: the other grant kinds keep their defaults.
            const Json subject = entry.value("permissionSubject", Json::object());
            row.permission_subject.kind =
                word(subject, "kind", kSubjectKinds, PermissionSubjectKind::Field);
            row.permission_subject.object_name = text_or(subject, "object");
            row.permission_subject.name = text_or(subject, "name");
            // Each grant bit is 0 or 1, following flag's rule that only a JSON true counts.
            row.grant = FieldAccess{static_cast<std::uint8_t>(flag(entry, "readable")),
                                    static_cast<std::uint8_t>(flag(entry, "editable"))};
            outcome.permission_results.push_back(std::move(row));
        }
    }
    return outcome;
}

// An error from answer passes through unchanged. An exception raised while reading becomes an
// Operation error carrying the exception's message.
template <typename T> AppResult<T> convert(AppResult<Json> answer, T (*read)(const Json&)) {
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    try {
        return read(*answer);
    } catch (const std::exception& error) {
        return std::unexpected(script_error(error.what()));
    }
}

} // namespace

// The mutex keeps concurrent calls from interleaving lines. Threads are numbered in the order they
// first log: the first caller is thread 1, the next new one is 2.
void CallLog::append(const std::string& op, const OrderedJson& args) {
    std::lock_guard lock(mutex_);
    const auto [at, added] =
        threads_.emplace(std::this_thread::get_id(), static_cast<int>(threads_.size()) + 1);
    OrderedJson line{{"op", op}, {"thread", at->second}, {"args", args}};
    // The file is reopened in append mode on each call and closed at the end of it, so each line
    // is written out by the time append returns. A test can read the log between steps.
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    out << line.dump() << '\n';
}

ScriptedAppService::ScriptedAppService(std::shared_ptr<AppService> real,
                                       std::filesystem::path script, std::filesystem::path call_log)
    : real_(std::move(real)), script_(std::move(script)),
      call_log_(std::make_shared<CallLog>(std::move(call_log))) {}

// The call is logged before the cancellation check, so a call that arrives already cancelled still
// shows up in the log.
AppResult<Json> ScriptedAppService::answer(const std::string& op, OrderedJson args,
                                           const CancelCheck* cancel) {
    call_log_->append(op, args);
    if (cancel != nullptr && cancel->is_cancelled()) {
        return std::unexpected(cancelled_error());
    }
    // Read afresh on every call, so a test may change the answers between steps.
    Json script;
    try {
        std::ifstream in(script_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        script = Json::parse(text.str());
    } catch (const std::exception& error) {
        return std::unexpected(
            script_error(fmt::format("The script could not be read: {}", error.what())));
    }
    // The ordered arguments are re-parsed as plain Json so they compare by value against the
    // script's "when" values.
    const Json args_plain = Json::parse(args.dump());
    Json chosen;
    {
        // mutex_ guards the uses_ counts against concurrent calls. The script file itself is read
        // outside the lock.
        std::lock_guard lock(mutex_);
        const Json answers = script.value("answers", Json::array());
        // The first matching answer in script order wins, so narrower "when" answers must come
        // before general ones for the same op.
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const Json& candidate = answers[i];
            if (text_or(candidate, "op") != op) {
                continue;
            }
            bool matches = true;
            const Json when = candidate.value("when", Json::object());
            for (const auto& [name, value] : when.items()) {
                // Every "when" key must be present in the arguments and equal to its value. An
                // empty or missing "when" matches any arguments.
                matches = matches && args_plain.contains(name) && args_plain.at(name) == value;
            }
            // For example, with "times": 1 the first match finds uses_ at 0, which is less than 1,
            // and takes the answer. A later call skips it and looks further down. Counts are kept
            // by position, so editing the script between steps leaves the counts on the same
            // indices.
            if (candidate.contains("times") && uses_[i] >= candidate.at("times").get<int>()) {
                matches = false;
            }
            if (matches) {
                ++uses_[i];
                chosen = candidate;
                break;
            }
        }
    }
    // An answer with no matching op is refused here. An answer that matched but has no "result"
    // instead returns null.
    if (chosen.is_null()) {
        return std::unexpected(script_error(fmt::format("The script has no answer for {}.", op)));
    }
    // The hold file is polled every 5 ms. If the call is cancelled while it waits, the log gets a
    // "<op>.cancelled" line.
    if (const auto hold = optional_text(chosen, "hold")) {
        // Held until the test creates the release file; a cancellation ends the wait.
        while (!std::filesystem::exists(*hold)) {
            if (cancel != nullptr && cancel->is_cancelled()) {
                call_log_->append(op + ".cancelled", args);
                return std::unexpected(cancelled_error());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (const auto error = chosen.find("error"); error != chosen.end()) {
        AppError failure;
        // Kind words are read by index, so this list must follow ErrorKind's declared order. A
        // missing or null kind gives Operation.
        failure.kind = word(
            *error, "kind",
            std::array<std::string_view, 4>{"Cancelled", "Prerequisite", "Validation", "Operation"},
            ErrorKind::Operation);
        failure.messages = texts(*error, "messages");
        failure.detail = optional_text(*error, "detail");
        return std::unexpected(std::move(failure));
    }
    // A missing "result" gives a null Json, which the chosen reader then receives.
    return chosen.value("result", Json());
}

AppResult<std::vector<OrgSummary>> ScriptedAppService::load_orgs(const CancelCheck& cancel) {
    return convert(answer("loadOrgs", OrderedJson::object(), &cancel), &read_orgs);
}

AppResult<ComponentListing> ScriptedAppService::list_type_components(const SideSelection& side,
                                                                     MetadataType type,
                                                                     const CancelCheck& cancel) {
    // The side is logged by its alias or folder, so a script's "when" can match on that name.
    return convert(answer("listTypeComponents",
                          OrderedJson{{"side", side_name(side)}, {"type", std::string(type.id())}},
                          &cancel),
                   &read_listing);
}

AppResult<std::shared_ptr<ComparisonSession>>
ScriptedAppService::compare_components(const CompareRequest& request, const CancelCheck& cancel) {
    // Each selected type's id maps to its list of names, for example {"ApexClass": ["A"]}.
    OrderedJson selection = OrderedJson::object();
    for (const auto& [type, names] : request.selection) {
        selection[std::string(type.id())] = names;
    }
    auto result = answer(
        "compareComponents",
        OrderedJson{{"source", side_name(request.source)},
                    {"target", side_name(request.target)},
                    {"selection", selection},
                    {"layoutMode", request.layout_mode == LayoutMode::Whole ? "WHOLE" : "ELEMENTS"},
                    {"allowBestEffortOnProduction", request.allow_best_effort_on_production},
                    {"retryUnexpectedErrorsAlone", request.retry_unexpected_errors_alone}},
        &cancel);
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    try {
        ComparisonResult comparison;
        for (const Json& entry : result->value("rows", Json::array())) {
            comparison.rows.push_back(read_row(entry));
        }
        const auto folder = optional_text(*result, "workspace");
        // A "workspace" folder in the answer gives a workspace with real folders; without one,
        // removal only logs.
        auto workspace = folder ? std::make_shared<ScriptedWorkspace>(call_log_, *folder)
                                : std::make_shared<ScriptedWorkspace>(call_log_);
        comparison.workspace = workspace;
        comparison.source = request.source;
        comparison.target = request.target;
        comparison.allow_best_effort_on_production = request.allow_best_effort_on_production;
        comparison.retry_unexpected_errors_alone = request.retry_unexpected_errors_alone;
        // A script names a production target when it matters; otherwise the target is an org
        // known not to be one (an org of unknown kind refuses Best Effort).
        comparison.target_classification = OrgProductionStatus::NotProduction;
        if (const auto production = result->find("targetIsProduction");
            production != result->end() && production->is_boolean() && production->get<bool>()) {
            comparison.target_classification = OrgProductionStatus::Production;
        }
        for (std::string& warning : texts(*result, "dependencyWarnings")) {
            push_dependency_warning(comparison.dependency_warnings, std::move(warning));
        }
        comparison.dependency_edges = read_relation(*result, "dependencies");
        if (const auto api_version = optional_text(*result, "apiVersion")) {
            comparison.api_version = *api_version;
        }
        // The session gets its id when it is created, and the workspace takes that id for its
        // removal log.
        auto session = create_comparison_session(std::move(comparison));
        workspace->set_session(session->id());
        return session;
    } catch (const std::exception& error) {
        return std::unexpected(script_error(error.what()));
    }
}

AppResult<RecordFieldPresence> ScriptedAppService::compare_record_fields(
    std::string_view source_alias, std::string_view target_alias, const CancelCheck& cancel) {
    auto result = answer(
        "compareRecordFields",
        OrderedJson{{"source", std::string(source_alias)}, {"target", std::string(target_alias)}},
        &cancel);
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    // Only the JSON strings "present" and "missing" are accepted. Anything else, null included, is
    // a script error.
    if (*result == "present") {
        return RecordFieldPresence::Present;
    }
    if (*result == "missing") {
        return RecordFieldPresence::Missing;
    }
    return std::unexpected(script_error("script: compareRecordFields answers present or missing"));
}

AppResult<std::vector<TestClassCandidate>>
ScriptedAppService::list_test_classes(ComparisonSession& session,
                                      const std::set<ComponentKey>& selection,
                                      const CancelCheck& cancel) {
    return convert(
        answer("listTestClasses",
               OrderedJson{{"session", session.id()}, {"selection", keys_json(selection)}},
               &cancel),
        +[](const Json& result) {
            // A script names the classes as the comparison's sources would detect them.
            std::vector<TestClassCandidate> out;
            // Each item must be a string naming a class, or get throws and convert reports it.
            for (const Json& name : result) {
                out.push_back(TestClassCandidate{name.get<std::string>(), false, true});
            }
            return out;
        });
}

AppResult<std::vector<PermissionContainerCandidate>>
ScriptedAppService::check_permission_transfer(ComparisonSession& session,
                                              const std::set<ComponentKey>& selection,
                                              const CancelCheck& cancel) {
    return convert(
        answer("checkPermissionTransfer",
               OrderedJson{{"session", session.id()}, {"selection", keys_json(selection)}},
               &cancel),
        +[](const Json& result) {
            std::vector<PermissionContainerCandidate> out;
            for (const Json& entry : result) {
                out.push_back(PermissionContainerCandidate{
                    text_or(entry, "apiName"), text_or(entry, "label"),
                    optional_text(entry, "blockReason"), flag(entry, "profile"),
                    flag(entry, "isNew"), flag(entry, "selectable")});
            }
            return out;
        });
}

AppResult<TargetHealthReport>
ScriptedAppService::check_target_health(ComparisonSession& session,
                                        const std::set<ComponentKey>& selection,
                                        const CancelCheck& cancel) {
    return convert(
        answer("checkTargetHealth",
               OrderedJson{{"session", session.id()}, {"selection", keys_json(selection)}},
               &cancel),
        +[](const Json& result) {
            TargetHealthReport report;
            // "dependents" defaults to 0 when absent.
            report.dependents = result.value("dependents", std::uint64_t{0});
            for (const Json& entry : result.value("findings", Json::array())) {
                TargetHealthFinding finding;
                finding.object = text_or(entry, "object");
                finding.label = text_or(entry, "label");
                finding.bundles = texts(entry, "bundles");
                finding.problem = text_or(entry, "problem");
                finding.fix = text_or(entry, "fix");
                finding.record_ids = texts(entry, "recordIds");
                finding.refusal_key = optional_text(entry, "refusalKey");
                finding.fixable = flag(entry, "fixable");
                finding.kind = word(entry, "kind", kFindingKinds, FindingKind::Unfixable);
                report.findings.push_back(std::move(finding));
            }
            return report;
        });
}

AppResult<TargetHealthFixOutcome> ScriptedAppService::fix_target_health(
    ComparisonSession& session, const std::vector<TargetHealthFinding>& findings,
    const std::set<std::size_t>& chosen, const CancelCheck& cancel) {
    // Only each finding's object name is logged, in order, with the chosen indices beside them.
    OrderedJson objects = OrderedJson::array();
    for (const TargetHealthFinding& finding : findings) {
        objects.push_back(finding.object);
    }
    return convert(
        answer("fixTargetHealth",
               OrderedJson{{"session", session.id()}, {"findings", objects}, {"chosen", chosen}},
               &cancel),
        +[](const Json& result) {
            TargetHealthFixOutcome outcome;
            // A missing "deleted" or "refusals" gives an empty map. A value of the wrong type
            // throws, and convert reports it.
            outcome.deleted =
                result.value("deleted", Json::object()).get<std::map<std::string, std::uint64_t>>();
            outcome.refusals =
                result.value("refusals", Json::object()).get<std::map<std::string, std::string>>();
            return outcome;
        });
}

AppResult<std::string> ScriptedAppService::create_org_alias(std::string_view alias,
                                                            std::string_view instance_url,
                                                            const std::vector<OrgSummary>&,
                                                            const CancelCheck& cancel) {
    return convert(
        answer(
            "createOrgAlias",
            OrderedJson{{"alias", std::string(alias)}, {"instanceUrl", std::string(instance_url)}},
            &cancel),
        +[](const Json& result) { return result.get<std::string>(); });
}

AppResult<DeployOutcome> ScriptedAppService::deploy(
    ComparisonSession& session, const std::set<ComponentKey>& selection, FlsMode fls_mode,
    const std::optional<std::set<ContainerChoice>>& containers, DeployMode deploy_mode,
    const std::optional<std::vector<std::string>>& tests, const CancelCheck& cancel) {
    // Absent containers are logged as null, which stays distinct from an empty array of choices.
    OrderedJson container_list = nullptr;
    if (containers) {
        container_list = OrderedJson::array();
        for (const ContainerChoice& choice : *containers) {
            container_list.push_back(
                OrderedJson{{"kind", permission_container_kind_wire_name(choice.kind)},
                            {"apiName", choice.api_name}});
        }
    }
    // Absent tests are logged as null, and a given list, even an empty one, as an array.
    OrderedJson test_list = nullptr;
    if (tests) {
        test_list = *tests;
    }
    return convert(
        answer("deploy",
               OrderedJson{{"session", session.id()},
                           {"selection", keys_json(selection)},
                           {"flsMode", kFlsModes[static_cast<std::size_t>(fls_mode)]},
                           {"containers", container_list},
                           {"deployMode", kDeployModes[static_cast<std::size_t>(deploy_mode)]},
                           {"tests", test_list}},
               &cancel),
        &read_deploy_outcome);
}

AppResult<DeployOutcome> ScriptedAppService::quick_deploy(std::string_view validated_job_id,
                                                          std::string_view target_alias,
                                                          const CancelCheck& cancel) {
    return convert(answer("quickDeploy",
                          OrderedJson{{"validatedJobId", std::string(validated_job_id)},
                                      {"target", std::string(target_alias)}},
                          &cancel),
                   &read_deploy_outcome);
}

// The script's "supportsEndpointInspection" setting is used when present. When the key is missing
// or the script cannot be read, the answer is true.
bool ScriptedAppService::supports_endpoint_inspection() const {
    try {
        std::ifstream in(script_, std::ios::binary);
        const Json script = Json::parse(in);
        return script.value("supportsEndpointInspection", true);
    } catch (const std::exception&) {
        return true;
    }
}

// What the script does not cover is the real application's answer.
AppResult<std::optional<std::string>>
ScriptedAppService::validate_branch_name(const WorkflowEndpoint& endpoint) {
    // These calls are never logged and never read from the script; they go straight to the wrapped
    // real service.
    return real_->validate_branch_name(endpoint);
}
bool ScriptedAppService::probe_git_repository(std::string_view path) {
    return real_->probe_git_repository(path);
}
AppResult<std::shared_ptr<const OrgPreparationReport>> ScriptedAppService::inspect_org_preparation(
    std::string_view source_alias, std::string_view target_alias, const CancelCheck& cancel) {
    return real_->inspect_org_preparation(source_alias, target_alias, cancel);
}
AppResult<std::shared_ptr<const OrgPreparationReport>> ScriptedAppService::apply_org_preparation(
    std::string_view source_alias, std::string_view target_alias, const CancelCheck& cancel) {
    return real_->apply_org_preparation(source_alias, target_alias, cancel);
}
AppResult<RepositoryInspection> ScriptedAppService::inspect_git_repository(std::string_view path) {
    return real_->inspect_git_repository(path);
}
AppResult<RepositoryInspection> ScriptedAppService::init_git_repository(std::string_view path) {
    return real_->init_git_repository(path);
}
std::expected<bool, ComponentEditError>
ScriptedAppService::write_component_body(ComparisonSession& session, const ComponentKey& key,
                                         const std::optional<std::string>& body) {
    return real_->write_component_body(session, key, body);
}
std::string ScriptedAppService::sanitize_text(std::string_view text) const {
    return real_->sanitize_text(text);
}

} // namespace wrenfold::testing
