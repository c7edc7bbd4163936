/*
 * Reads typed request parameters out of a `JsonView` for the method dispatcher. Each reader
 * returns either the value or a -32602 `JsonRpcError` whose fixed sentence names the parameter.
 * Composite readers call the single readers in a fixed order and pass on the first failure
 * unchanged, and that order decides which message a client sees. Strings are taken out as owned
 * `std::string` values. An optional member counts as left out when it is absent or null, while a
 * required one is refused in both cases. Some lists are sorted and stripped of repeats, and others
 * keep every entry.
 */
#include "dispatch/request_params.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "git/repository_path.h"
#include "model/deploy_mode.h"
#include "model/permission_types.h"

namespace wrenfold {
namespace {

// Every refusal here uses `kInvalidParams` and carries no data.
std::unexpected<JsonRpcError> refuse(std::string message) {
    return std::unexpected(JsonRpcError{kInvalidParams, std::move(message), std::nullopt});
}

using Member = std::optional<JsonView>;

Member param_member(JsonView params, std::string_view name) {
    return params.member(name);
}

std::optional<std::string> as_string(const Member& value) {
    return value ? value->string() : std::nullopt;
}

// A string that is present but empty is refused in the same way as an absent member, since the
// result is nullopt in both cases.
std::optional<std::string> non_empty_string(const Member& value) {
    return value && value->is_string() && !value->is_empty_string() ? value->string()
                                                                    : std::nullopt;
}

bool is_string_equal(const Member& value, std::string_view word) {
    return value && value->string_equals(word);
}

// Matches a wire word against the value as sent, escapes decoded, without copying its text.
auto string_matcher(const Member& value) {
    // The lambda captures `value` by reference, so it must be used while that `Member` still
    // lives. Each caller here uses it within the same full expression, which also covers the
    // temporary passed in by `read_containers`.
    return [&value](std::string_view word) { return is_string_equal(value, word); };
}

// Absent and null count the same where a member may be left out.
bool is_given(const Member& value) {
    return value && !value->is_null();
}

std::optional<std::uint64_t> as_non_negative_integer(const Member& value) {
    return value ? value->non_negative_integer() : std::nullopt;
}

constexpr std::string_view kSelectionName = "currentSelection";

} // namespace

// Absent, null and non-string values all get the same sentence. For example, `{"path":null}` is
// answered "Parameter 'path' must be a string."
ParamResult<std::string> read_string_param(JsonView params, std::string_view name) {
    auto text = as_string(param_member(params, name));
    if (!text) {
        return refuse(fmt::format("Parameter '{}' must be a string.", name));
    }
    return std::move(*text);
}

namespace {

// The strings of the array `name` packed into `names` as they are read, so a long list costs
// about its own size.
template <typename Names>
ParamResult<Names> read_names(JsonView params, std::string_view name, std::string_view not_array,
                              std::string_view not_strings) {
    // The array check comes first, so a missing member or one of the wrong type gets the
    // `not_array` sentence before any element is read.
    const Member member = param_member(params, name);
    if (!member || !member->is_array()) {
        return refuse(std::string(not_array));
    }
    typename Names::Builder names;
    // Reserves space from both the element count and the array's text length, so the builder does
    // not grow while names are added.
    names.reserve(member->size(), member->text_length());
    auto elements = member->elements();
    // The first element that is not a string ends the read with `not_strings`; names already added
    // are dropped along with the builder.
    while (const auto element = elements.next()) {
        auto text = element->string();
        if (!text) {
            return refuse(std::string(not_strings));
        }
        names.add(*text);
    }
    return std::move(names).build();
}

} // namespace

// Repeats are dropped once all names are in.
ParamResult<NameSet> read_current_selection(JsonView params) {
    // Two sentences are used: "must be an array of strings." when the member itself is wrong, and
    // "must contain only strings." when an element is wrong.
    return read_names<NameSet>(
        params, kSelectionName,
        fmt::format("Parameter '{}' must be an array of strings.", kSelectionName),
        fmt::format("Parameter '{}' must contain only strings.", kSelectionName));
}

// The list keeps every name, duplicates included.
ParamResult<NameList> read_tests(JsonView params) {
    return read_names<NameList>(params, "tests", "Parameter 'tests' must be an array of strings.",
                                "Parameter 'tests' must contain only strings.");
}

// Each entry needs a `metadataType` id that `metadata_type_from_id` knows and a `name` string; the
// first entry that fails refuses the whole list.
ParamResult<std::set<ComponentKey>> read_component_keys(JsonView params) {
    const Member member = param_member(params, "selected");
    if (!member || !member->is_array()) {
        return refuse("Parameter 'selected' must be an array of component keys.");
    }
    std::set<ComponentKey> keys;
    auto elements = member->elements();
    while (const auto element = elements.next()) {
        const auto type_id = as_string(element->member("metadataType"));
        auto name = as_string(element->member("name"));
        const auto type = type_id ? metadata_type_from_id(*type_id) : std::nullopt;
        if (!type || !name) {
            return refuse(
                "Each 'selected' entry must have a known 'metadataType' and a 'name' string.");
        }
        // The set drops a repeated key without error, so the result is ordered and unique.
        keys.insert(ComponentKey{*type, std::move(*name)});
    }
    return keys;
}

// Absent, non-string and unknown words all fall through to the same refusal.
ParamResult<FlsMode> read_fls_mode(JsonView params) {
    const Member word = param_member(params, "flsMode");
    if (const auto mode = kFlsModeWords.find(string_matcher(word))) {
        return *mode;
    }
    return refuse("Parameter 'flsMode' must be one of NONE, ADDITIVE, ALL.");
}

// Only a string is ever checked: an absent member or a non-string such as 5 yields "no mode"
// without error, and only a string matching no word is refused.
ParamResult<std::optional<DeployMode>> read_deploy_mode(JsonView params) {
    const Member word = param_member(params, "deployMode");
    if (!word || !word->is_string()) {
        return std::optional<DeployMode>();
    }
    if (const auto mode = kDeployModeWords.find(string_matcher(word))) {
        return *mode;
    }
    return refuse(
        "Parameter 'deployMode' must be one of BEST_EFFORT, VALIDATE_ONLY, ALL_OR_NOTHING.");
}

ParamResult<WorkflowEndpoint> read_endpoint(JsonView params,
                                            const std::optional<std::string>& home_folder) {
    const Member endpoint = param_member(params, "endpoint");
    if (!endpoint) {
        return refuse("Parameter 'endpoint' must be an object.");
    }
    const Member kind = endpoint->member("kind");
    // GitHub is refused before anything else is checked, so the other members of such an endpoint
    // are never read.
    if (is_string_equal(kind, "github")) {
        return refuse("GitHub endpoints are not yet supported.");
    }
    const bool is_org = is_string_equal(kind, "org");
    if (!is_org && !is_string_equal(kind, "git")) {
        return refuse("Parameter 'endpoint.kind' must be org, git or github.");
    }
    // An org endpoint needs only a non-empty `alias`; its other members are ignored.
    if (is_org) {
        auto alias = non_empty_string(endpoint->member("alias"));
        if (!alias) {
            return refuse("An org endpoint must carry a non-empty 'alias'.");
        }
        return WorkflowEndpoint::org(std::move(*alias));
    }

    const auto path = non_empty_string(endpoint->member("path"));
    if (!path) {
        return refuse("A git endpoint must carry a non-empty 'path'.");
    }
    // Only presence is checked here; a branch that is not an object fails on its `name` instead.
    const Member branch = endpoint->member("branch");
    if (!branch) {
        return refuse("A git endpoint must carry a 'branch' object.");
    }
    auto name = non_empty_string(branch->member("name"));
    if (!name) {
        return refuse("A git branch must carry a non-empty 'name'.");
    }
    BranchSelection selection;
    selection.name = std::move(*name);
    // An absent or non-string `kind` leaves the kind `BranchSelection` starts with; only a string
    // other than "local" or "remote" is refused.
    if (const Member branch_kind = branch->member("kind");
        branch_kind && branch_kind->is_string()) {
        if (branch_kind->string_equals("remote")) {
            selection.kind = BranchKind::Remote;
            auto remote = as_string(branch->member("remote"));
            // A remote branch without a `remote` string falls back to "origin".
            selection.remote = remote ? std::move(*remote) : std::string("origin");
        } else if (!branch_kind->string_equals("local")) {
            return refuse("A git branch 'kind' must be local or remote.");
        }
    }
    const Member is_current = branch->member("isCurrent");
    // Only a literal true sets the flag; a missing value, false or any other type leaves it false.
    selection.is_current = is_current && is_current->is_true();
    const Member create = branch->member("create");
    selection.create = create && create->is_true();
    if (auto base = as_string(branch->member("base"))) {
        selection.base = std::move(*base);
    }
    // A path of blanks or of empty quotes passes the check as sent but names no folder once
    // normalised; it is refused like an empty one rather than handed on as "".
    std::string repository = normalize_repository_path(*path, home_folder);
    // Gives the same sentence as the earlier empty-path check, so the client cannot tell which
    // check refused the path.
    if (repository.empty()) {
        return refuse("A git endpoint must carry a non-empty 'path'.");
    }
    return WorkflowEndpoint::git(RepositoryEndpoint{std::move(repository), std::move(selection)});
}

ParamResult<ContainerChoices> read_containers(JsonView params) {
    const Member member = param_member(params, "containers");
    if (!member || !member->is_array()) {
        return refuse("Parameter 'containers' must be an array.");
    }
    // Every entry takes more characters in the request than it takes here, repeats included;
    // they are dropped once all are in.
    ContainerChoices containers;
    // Reserves one slot per element; the sort and de-duplication below can only shrink the count.
    containers.reserve(member->size());
    auto elements = member->elements();
    while (const auto element = elements.next()) {
        const auto container_kind =
            kPermissionContainerKindWords.find(string_matcher(element->member("kind")));
        if (!container_kind) {
            return refuse("Each container 'kind' must be PERMISSION_SET or PROFILE.");
        }
        auto api_name = as_string(element->member("apiName"));
        if (!api_name) {
            return refuse("Each container must have an 'apiName' string.");
        }
        containers.push_back(ContainerChoice{*container_kind, std::move(*api_name)});
    }
    // Sorting brings equal choices next to each other so that `unique` removes every repeat, and
    // the result comes out ordered.
    std::sort(containers.begin(), containers.end());
    containers.erase(std::unique(containers.begin(), containers.end()), containers.end());
    // Shrinks only when more than half the capacity is unused. For example, 10 entries reduced to
    // 4 leave capacity 10, which is more than 8, so the vector is shrunk.
    if (containers.size() * 2 < containers.capacity()) {
        containers.shrink_to_fit();
    }
    return containers;
}

// `recheck` and `deploy` carry an empty list and never read `findings`; only `fix` requires
// findings.
ParamResult<TargetHealthDecision> read_target_health_decision(JsonView params) {
    const Member action = param_member(params, "action");
    if (is_string_equal(action, "recheck")) {
        return TargetHealthDecision{TargetHealthAction::Recheck, {}};
    }
    if (is_string_equal(action, "deploy")) {
        return TargetHealthDecision{TargetHealthAction::Deploy, {}};
    }
    if (!is_string_equal(action, "fix")) {
        return refuse("Parameter 'action' must be one of fix, recheck, deploy.");
    }
    constexpr std::string_view kFindingsText =
        "Parameter 'findings' must be a non-empty array of non-negative integers.";
    const Member findings = param_member(params, "findings");
    // An empty array is refused together with a missing or non-array member, so `fix` always
    // carries at least one index.
    if (!findings || !findings->is_array() || findings->empty()) {
        return refuse(std::string(kFindingsText));
    }
    // Indexes below 2^16 are marked in a small bitmap as they come, so repeats cost nothing;
    // larger ones take at least six characters each in the request, so keeping every one until
    // the end costs less than the request's own text.
    constexpr std::uint64_t kMarked = 65536;
    std::vector<bool> marked(kMarked, false);
    std::vector<std::uint64_t> indexes;
    // One slot per six characters covers the large indexes, and 65536 more slots cover every small
    // one, so the later `push_back` calls fit in the space reserved here.
    indexes.reserve(findings->text_length() / 6 + kMarked);
    auto elements = findings->elements();
    while (const auto element = elements.next()) {
        const auto index = element->non_negative_integer();
        if (!index) {
            return refuse(std::string(kFindingsText));
        }
        if (*index < kMarked) {
            marked[*index] = true;
        } else {
            indexes.push_back(*index);
        }
    }
    // Only the large indexes are sorted and de-duplicated; the small ones are already unique
    // through the bitmap.
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    const std::size_t large = indexes.size();
    // Walking the bitmap appends the small indexes in ascending order after the large ones.
    for (std::uint64_t index = 0; index < kMarked; ++index) {
        if (marked[index]) {
            indexes.push_back(index);
        }
    }
    // Moves the small block ahead of the large one, so the whole list ascends. For example,
    // [70000, 3, 3, 1] becomes large = [70000], then [70000, 1, 3], then [1, 3, 70000].
    std::rotate(indexes.begin(), indexes.begin() + static_cast<std::ptrdiff_t>(large),
                indexes.end());
    return TargetHealthDecision{TargetHealthAction::Fix, std::move(indexes)};
}

namespace {

// The sentence says "a number", but only values accepted by `non_negative_integer` pass.
ParamResult<std::uint64_t> read_session_id(JsonView params) {
    const auto id = as_non_negative_integer(param_member(params, "sessionId"));
    if (!id) {
        return refuse("Parameter 'sessionId' must be a number.");
    }
    return *id;
}

} // namespace

// The read order is sessionId, then tests, then deployMode. For example, `{"tests":[]}` fails on
// `sessionId` first, and deployMode may be left out.
ParamResult<ConfirmTestsParams> read_confirm_tests_params(JsonView params) {
    // The workflow compares the id with the comparison on screen.
    auto id = read_session_id(params);
    if (!id) {
        return std::unexpected(std::move(id.error()));
    }
    auto tests = read_tests(params);
    if (!tests) {
        return std::unexpected(std::move(tests.error()));
    }
    auto deploy_mode = read_deploy_mode(params);
    if (!deploy_mode) {
        return std::unexpected(std::move(deploy_mode.error()));
    }
    return ConfirmTestsParams{*id, std::move(*tests), *deploy_mode};
}

// The read order is sessionId, metadataType, then name. Unlike `selectMetadataType`, any known
// type is accepted here, selectable or not.
ParamResult<ComponentRequest> read_component_request(JsonView params) {
    auto id = read_session_id(params);
    if (!id) {
        return std::unexpected(std::move(id.error()));
    }
    const auto type_id = as_string(param_member(params, "metadataType"));
    const auto type = type_id ? metadata_type_from_id(*type_id) : std::nullopt;
    if (!type) {
        return refuse("Parameter 'metadataType' must be a known metadata type id.");
    }
    auto name = read_string_param(params, "name");
    if (!name) {
        return std::unexpected(std::move(name.error()));
    }
    return ComponentRequest{*id, ComponentKey{*type, std::move(*name)}};
}

// Both members are required; the path is checked before the selection.
ParamResult<ManifestExportRequest> read_manifest_export_request(JsonView params) {
    auto path = read_string_param(params, "path");
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    auto selection = read_current_selection(params);
    if (!selection) {
        return std::unexpected(std::move(selection.error()));
    }
    return ManifestExportRequest{std::move(*path), std::move(*selection)};
}

// Only `path` is required. The other members are read only when given, with absent and null
// counting the same, and each one that is given must be valid.
ParamResult<SessionExportRequest> read_session_export_request(JsonView params) {
    SessionExportRequest request;
    auto path = read_string_param(params, "path");
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    request.path = std::move(*path);
    if (is_given(param_member(params, kSelectionName))) {
        auto selection = read_current_selection(params);
        if (!selection) {
            return std::unexpected(std::move(selection.error()));
        }
        request.current_selection = std::move(*selection);
    }
    const bool has_selected = is_given(param_member(params, "selected"));
    const bool has_fls_mode = is_given(param_member(params, "flsMode"));
    // The two must come as a pair. For example, `flsMode` "ALL" without `selected` is refused
    // before either of them is parsed.
    if (has_selected != has_fls_mode) {
        return refuse("Parameters 'selected' and 'flsMode' must be sent together or not at all.");
    }
    if (has_selected) {
        auto keys = read_component_keys(params);
        if (!keys) {
            return std::unexpected(std::move(keys.error()));
        }
        auto fls_mode = read_fls_mode(params);
        if (!fls_mode) {
            return std::unexpected(std::move(fls_mode.error()));
        }
        request.selected = ExportedSelection{std::move(*keys), *fls_mode};
    }
    if (is_given(param_member(params, "tests"))) {
        auto tests = read_tests(params);
        if (!tests) {
            return std::unexpected(std::move(tests.error()));
        }
        request.tests = std::move(*tests);
    }
    if (is_given(param_member(params, "containers"))) {
        auto containers = read_containers(params);
        if (!containers) {
            return std::unexpected(std::move(containers.error()));
        }
        request.containers = std::move(*containers);
    }
    return request;
}

// Matching is exact and case-sensitive; any other text gives nullopt.
std::optional<LayoutMode> parse_layout_mode(std::string_view text) {
    if (text == "whole") {
        return LayoutMode::Whole;
    }
    if (text == "elements") {
        return LayoutMode::Elements;
    }
    return std::nullopt;
}

// Unlike the other readers this one never refuses: an unusable id simply counts as not given,
// which is why `cancel` answers even for -3, 2.5 or "7".
std::optional<std::uint64_t> read_operation_id(JsonView params) {
    return as_non_negative_integer(param_member(params, "operationId"));
}

ParamResult<LogLevel> read_log_level_param(JsonView params) {
    const auto word = as_string(param_member(params, "level"));
    if (const auto level = word ? parse_log_level(*word) : std::nullopt) {
        return *level;
    }
    return refuse("Parameter 'level' must be one of off, standard, detailed.");
}

// Absent or null defaults to `Whole`; a non-string or an unknown word is refused.
ParamResult<LayoutMode> read_layout_mode(JsonView params) {
    const Member member = param_member(params, "layoutMode");
    if (!is_given(member)) {
        return LayoutMode::Whole;
    }
    const auto word = as_string(member);
    if (const auto mode = word ? parse_layout_mode(*word) : std::nullopt) {
        return *mode;
    }
    return refuse("Parameter 'layoutMode' must be one of whole, elements.");
}

// Absent or null gives false; any non-boolean value, such as 1, is refused with the parameter's
// name.
ParamResult<bool> read_optional_flag(JsonView params, std::string_view name) {
    const Member member = param_member(params, name);
    if (!is_given(member)) {
        return false;
    }
    if (!member->is_boolean()) {
        return refuse(fmt::format("Parameter '{}' must be a boolean.", name));
    }
    return member->is_true();
}

// A known type that is not selectable gets the same sentence as an unknown id.
ParamResult<MetadataType> read_selectable_metadata_type(JsonView params) {
    const auto type_id = as_string(param_member(params, "metadataType"));
    const auto type = type_id ? metadata_type_from_id(*type_id) : std::nullopt;
    if (!type || !type->is_selectable()) {
        return refuse("Parameter 'metadataType' must be a selectable metadata type id.");
    }
    return *type;
}

ParamResult<EndpointSide> read_endpoint_side(JsonView params) {
    const Member side = param_member(params, "side");
    if (is_string_equal(side, "source")) {
        return EndpointSide::Source;
    }
    if (is_string_equal(side, "target")) {
        return EndpointSide::Target;
    }
    return refuse("Parameter 'side' must be source or target.");
}

// Null is checked first so that it becomes an empty optional instead of falling into the string
// check; an absent `body` is refused.
ParamResult<std::optional<std::string>> read_component_body(JsonView params) {
    const Member body = param_member(params, "body");
    if (body && body->is_null()) {
        return std::optional<std::string>();
    }
    if (auto text = as_string(body)) {
        return std::optional<std::string>(std::move(*text));
    }
    return refuse("Parameter 'body' must be a string or null.");
}

} // namespace wrenfold
