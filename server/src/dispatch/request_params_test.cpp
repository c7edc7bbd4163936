/*
 * Tests for the request-parameter readers, in three parts: a table of bad params paired with the
 * exact refusal sentence each reader must give, cases that pin down the shape of accepted values,
 * and a check that reading from raw request text matches reading from a parsed tree. `refusal`
 * reduces any ParamResult to its message while checking the invalid-params code and the absent
 * data. `reader` wraps each reader in one `Reader` type so a single table can drive them all. Test
 * JSON comes from `parse_json_text`, and `params_of` fails the test on bad text.
 */
#include "dispatch/request_params.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/json_text.h"

namespace wrenfold {
namespace {

// Home folder given to every `read_endpoint` call; the normalisation test expects "~/work/repo" to
// become "/home/ada/work/repo", so a leading "~" is expanded from this value.
const std::optional<std::string> kHome = std::string("/home/ada");

// The refusal of a reader as its message, checking the code and the missing data on the way.
template <typename T> std::optional<std::string> refusal(const ParamResult<T>& result) {
    // An accepted value maps to nullopt, so a table row that expects a sentence fails when the
    // reader accepts instead of refusing.
    if (result) {
        return std::nullopt;
    }
    // These are EXPECTs rather than ASSERTs, so the message is still returned and compared when
    // the code or data is wrong, and one failing row reports both faults.
    EXPECT_EQ(result.error().code, kInvalidParams);
    EXPECT_FALSE(result.error().data.has_value());
    return result.error().message;
}

using Reader = std::function<std::optional<std::string>(const Json&)>;

// Captures the reader by value and hides its result type, so readers returning different T fit one
// std::function. The const Json& is passed straight to readers that take a JsonView, relying on
// that conversion.
template <typename F> Reader reader(F read) {
    return [read](const Json& params) { return refusal(read(params)); };
}

// One table row. `reader_name` only labels failure output, `params` is JSON text parsed fresh for
// each row, and `message` is the exact sentence expected.
struct RefusalCase {
    const char* reader_name;
    Reader read;
    const char* params;
    const char* message;
};

// Readers that need extra arguments are bound in a lambda: the member name here, and kHome for the
// endpoint reader below.
const Reader kPath = reader([](const Json& p) { return read_string_param(p, "path"); });
const Reader kSelection = reader(read_current_selection);
const Reader kTests = reader(read_tests);
const Reader kKeys = reader(read_component_keys);
const Reader kFls = reader(read_fls_mode);
const Reader kDeployMode = reader(read_deploy_mode);
const Reader kEndpoint = reader([](const Json& p) { return read_endpoint(p, kHome); });
const Reader kContainers = reader(read_containers);
const Reader kHealth = reader(read_target_health_decision);
const Reader kConfirmTests = reader(read_confirm_tests_params);
const Reader kComponent = reader(read_component_request);
const Reader kManifestExport = reader(read_manifest_export_request);
const Reader kSessionExport = reader(read_session_export_request);
const Reader kLevel = reader(read_log_level_param);
const Reader kRequestParamsLayout = reader(read_layout_mode);
// Two bindings of the same flag reader with different names; their rows show that the member name
// is echoed into the refusal sentence.
const Reader kAllowBestEffort =
    reader([](const Json& p) { return read_optional_flag(p, "allowBestEffortOnProduction"); });
const Reader kRetryAlone =
    reader([](const Json& p) { return read_optional_flag(p, "retryUnexpectedErrorsAlone"); });
const Reader kSelectable = reader(read_selectable_metadata_type);
const Reader kSide = reader(read_endpoint_side);
const Reader kBody = reader(read_component_body);

// Sentences shared by several rows. For example, kSelectionArray covers an absent member, null and
// a bare string, while kSelectionStrings covers an array holding a number or a null.
constexpr const char* kSelectionArray = "Parameter 'currentSelection' must be an array of strings.";
constexpr const char* kSelectionStrings = "Parameter 'currentSelection' must contain only strings.";
// Covers a lower-case type ("apexclass"), an unknown type, a missing or numeric type, a missing or
// null name, and a bare string placed after a valid entry. An entry with extra members is still
// accepted, as the collapse test shows.
constexpr const char* kKeyEntry =
    "Each 'selected' entry must have a known 'metadataType' and a 'name' string.";
// An endpoint that is null or a string gets this kind sentence. An absent endpoint, or params that
// are not an object at all, get "must be an object" instead. The kind match is case-sensitive:
// "Org" is refused.
constexpr const char* kEndpointKind = "Parameter 'endpoint.kind' must be org, git or github.";
// Shared by a null branch, a string branch and an empty branch name. A git endpoint with no branch
// member at all gets its own "must carry a 'branch' object" sentence.
constexpr const char* kBranchName = "A git branch must carry a non-empty 'name'.";
// Covers a missing, empty or negative list, and also 1.0, 1e0 and "1": an index must be written as
// a plain integer, with no fraction, no exponent and no quotes.
constexpr const char* kFindings =
    "Parameter 'findings' must be a non-empty array of non-negative integers.";
// Covers an absent id, 3.0, -1, "3" and 18446744073709551616, which is one past the largest
// uint64. The component and confirm-tests readers both check this first.
constexpr const char* kSessionId = "Parameter 'sessionId' must be a number.";
// Null counts as absent, so {"selected":null,"flsMode":"ALL"} is refused as unpaired.
// {"selected":[]} alone is also refused, because an empty array still counts as sent.
constexpr const char* kPairing =
    "Parameters 'selected' and 'flsMode' must be sent together or not at all.";

// Where a row holds several faults, the expected sentence shows which check runs first. With
// confirmTests, bad tests are reported before a bad deployMode. With sessionExport, the pairing
// check precedes the key and flsMode checks. A non-array 'selected' gets the array sentence, not
// the entry one.
const std::vector<RefusalCase> kRefusals = {
    {"string", kPath, R"({})", "Parameter 'path' must be a string."},
    {"string", kPath, R"({"path":null})", "Parameter 'path' must be a string."},
    {"string", kPath, R"({"path":7})", "Parameter 'path' must be a string."},
    {"string", kPath, R"(["path"])", "Parameter 'path' must be a string."},
    {"string", reader([](const Json& p) { return read_string_param(p, "instanceUrl"); }),
     R"({"instanceUrl":true})", "Parameter 'instanceUrl' must be a string."},

    {"selection", kSelection, R"({})", kSelectionArray},
    {"selection", kSelection, R"({"currentSelection":null})", kSelectionArray},
    {"selection", kSelection, R"({"currentSelection":"a"})", kSelectionArray},
    {"selection", kSelection, R"({"currentSelection":["a",1]})", kSelectionStrings},
    {"selection", kSelection, R"({"currentSelection":[null]})", kSelectionStrings},

    {"tests", kTests, R"({"tests":{}})", "Parameter 'tests' must be an array of strings."},
    {"tests", kTests, R"({"tests":["A",["B"]]})", "Parameter 'tests' must contain only strings."},

    {"keys", kKeys, R"({})", "Parameter 'selected' must be an array of component keys."},
    {"keys", kKeys, R"({"selected":{"metadataType":"ApexClass","name":"A"}})",
     "Parameter 'selected' must be an array of component keys."},
    {"keys", kKeys, R"({"selected":[{"metadataType":"apexclass","name":"A"}]})", kKeyEntry},
    {"keys", kKeys, R"({"selected":[{"metadataType":"NoSuchType","name":"A"}]})", kKeyEntry},
    {"keys", kKeys, R"({"selected":[{"name":"A"}]})", kKeyEntry},
    {"keys", kKeys, R"({"selected":[{"metadataType":4,"name":"A"}]})", kKeyEntry},
    {"keys", kKeys, R"({"selected":[{"metadataType":"ApexClass"}]})", kKeyEntry},
    {"keys", kKeys, R"({"selected":[{"metadataType":"ApexClass","name":null}]})", kKeyEntry},
    {"keys", kKeys, R"({"selected":[{"metadataType":"ApexClass","name":"A"},"ApexClass"]})",
     kKeyEntry},

    {"fls", kFls, R"({})", "Parameter 'flsMode' must be one of NONE, ADDITIVE, ALL."},
    {"fls", kFls, R"({"flsMode":"all"})",
     "Parameter 'flsMode' must be one of NONE, ADDITIVE, ALL."},
    {"fls", kFls, R"({"flsMode":2})", "Parameter 'flsMode' must be one of NONE, ADDITIVE, ALL."},

    {"deployMode", kDeployMode, R"({"deployMode":"best_effort"})",
     "Parameter 'deployMode' must be one of BEST_EFFORT, VALIDATE_ONLY, ALL_OR_NOTHING."},
    {"deployMode", kDeployMode, R"({"deployMode":""})",
     "Parameter 'deployMode' must be one of BEST_EFFORT, VALIDATE_ONLY, ALL_OR_NOTHING."},

    {"endpoint", kEndpoint, R"({})", "Parameter 'endpoint' must be an object."},
    {"endpoint", kEndpoint, R"(null)", "Parameter 'endpoint' must be an object."},
    {"endpoint", kEndpoint, R"({"endpoint":null})", kEndpointKind},
    {"endpoint", kEndpoint, R"({"endpoint":"org"})", kEndpointKind},
    {"endpoint", kEndpoint, R"({"endpoint":{}})", kEndpointKind},
    {"endpoint", kEndpoint, R"({"endpoint":{"kind":"Org","alias":"a"}})", kEndpointKind},
    {"endpoint", kEndpoint, R"({"endpoint":{"kind":1}})", kEndpointKind},
    {"endpoint", kEndpoint, R"({"endpoint":{"kind":"github","path":"x"}})",
     "GitHub endpoints are not yet supported."},
    {"endpoint", kEndpoint, R"({"endpoint":{"kind":"org"}})",
     "An org endpoint must carry a non-empty 'alias'."},
    {"endpoint", kEndpoint, R"({"endpoint":{"kind":"org","alias":""}})",
     "An org endpoint must carry a non-empty 'alias'."},
    {"endpoint", kEndpoint, R"({"endpoint":{"kind":"git","branch":{"name":"main"}}})",
     "A git endpoint must carry a non-empty 'path'."},
    {"endpoint", kEndpoint, R"({"endpoint":{"kind":"git","path":"","branch":{"name":"main"}}})",
     "A git endpoint must carry a non-empty 'path'."},
    {"endpoint", kEndpoint, R"({"endpoint":{"kind":"git","path":"/r"}})",
     "A git endpoint must carry a 'branch' object."},
    {"endpoint", kEndpoint, R"({"endpoint":{"kind":"git","path":"/r","branch":null}})",
     kBranchName},
    {"endpoint", kEndpoint, R"({"endpoint":{"kind":"git","path":"/r","branch":"main"}})",
     kBranchName},
    {"endpoint", kEndpoint, R"({"endpoint":{"kind":"git","path":"/r","branch":{"name":""}}})",
     kBranchName},
    {"endpoint", kEndpoint,
     R"({"endpoint":{"kind":"git","path":"/r","branch":{"name":"main","kind":"Remote"}}})",
     "A git branch 'kind' must be local or remote."},

    {"containers", kContainers, R"({"containers":null})",
     "Parameter 'containers' must be an array."},
    {"containers", kContainers, R"({"containers":[{"kind":"PERMISSIONSET","apiName":"A"}]})",
     "Each container 'kind' must be PERMISSION_SET or PROFILE."},
    {"containers", kContainers, R"({"containers":[7]})",
     "Each container 'kind' must be PERMISSION_SET or PROFILE."},
    {"containers", kContainers, R"({"containers":[{"kind":"PROFILE"}]})",
     "Each container must have an 'apiName' string."},
    // The first failing element decides, and within one element the kind comes first.
    {"containers", kContainers,
     R"({"containers":[{"kind":"PROFILE","apiName":"A"},{"kind":"X"},{"kind":"PROFILE"}]})",
     "Each container 'kind' must be PERMISSION_SET or PROFILE."},

    {"health", kHealth, R"({})", "Parameter 'action' must be one of fix, recheck, deploy."},
    {"health", kHealth, R"({"action":"Fix","findings":[0]})",
     "Parameter 'action' must be one of fix, recheck, deploy."},
    {"health", kHealth, R"({"action":"fix"})", kFindings},
    {"health", kHealth, R"({"action":"fix","findings":[]})", kFindings},
    {"health", kHealth, R"({"action":"fix","findings":[1,-1]})", kFindings},
    {"health", kHealth, R"({"action":"fix","findings":[1.0]})", kFindings},
    {"health", kHealth, R"({"action":"fix","findings":[1e0]})", kFindings},
    {"health", kHealth, R"({"action":"fix","findings":["1"]})", kFindings},

    {"confirmTests", kConfirmTests, R"({"tests":[]})", kSessionId},
    {"confirmTests", kConfirmTests, R"({"sessionId":3.0,"tests":[]})", kSessionId},
    {"confirmTests", kConfirmTests, R"({"sessionId":-1,"tests":[]})", kSessionId},
    {"confirmTests", kConfirmTests, R"({"sessionId":"3","tests":[]})", kSessionId},
    {"confirmTests", kConfirmTests, R"({"sessionId":18446744073709551616,"tests":[]})", kSessionId},
    {"confirmTests", kConfirmTests, R"({"sessionId":1,"tests":null,"deployMode":"X"})",
     "Parameter 'tests' must be an array of strings."},
    {"confirmTests", kConfirmTests, R"({"sessionId":1,"tests":[],"deployMode":"X"})",
     "Parameter 'deployMode' must be one of BEST_EFFORT, VALIDATE_ONLY, ALL_OR_NOTHING."},

    {"component", kComponent, R"({"metadataType":"ApexClass","name":"A"})", kSessionId},
    {"component", kComponent, R"({"sessionId":1,"metadataType":"Apex","name":"A"})",
     "Parameter 'metadataType' must be a known metadata type id."},
    {"component", kComponent, R"({"sessionId":1,"name":"A"})",
     "Parameter 'metadataType' must be a known metadata type id."},
    {"component", kComponent, R"({"sessionId":1,"metadataType":"ApexClass"})",
     "Parameter 'name' must be a string."},

    {"manifestExport", kManifestExport, R"({"currentSelection":["a"]})",
     "Parameter 'path' must be a string."},
    {"manifestExport", kManifestExport, R"({"path":"/p"})", kSelectionArray},

    {"sessionExport", kSessionExport, R"({"path":null})", "Parameter 'path' must be a string."},
    {"sessionExport", kSessionExport, R"({"path":"/p","currentSelection":[1]})", kSelectionStrings},
    {"sessionExport", kSessionExport, R"({"path":"/p","selected":null,"flsMode":"ALL"})", kPairing},
    {"sessionExport", kSessionExport, R"({"path":"/p","selected":[]})", kPairing},
    {"sessionExport", kSessionExport, R"({"path":"/p","selected":[{}],"flsMode":"ALL"})",
     kKeyEntry},
    {"sessionExport", kSessionExport, R"({"path":"/p","selected":[],"flsMode":"all"})",
     "Parameter 'flsMode' must be one of NONE, ADDITIVE, ALL."},
    {"sessionExport", kSessionExport, R"({"path":"/p","tests":"A"})",
     "Parameter 'tests' must be an array of strings."},
    {"sessionExport", kSessionExport, R"({"path":"/p","containers":{}})",
     "Parameter 'containers' must be an array."},

    {"level", kLevel, R"({})", "Parameter 'level' must be one of off, standard, detailed."},
    {"level", kLevel, R"({"level":"Detailed"})",
     "Parameter 'level' must be one of off, standard, detailed."},
    {"layout", kRequestParamsLayout, R"({"layoutMode":"Whole"})",
     "Parameter 'layoutMode' must be one of whole, elements."},
    {"layout", kRequestParamsLayout, R"({"layoutMode":0})",
     "Parameter 'layoutMode' must be one of whole, elements."},
    {"flag", kAllowBestEffort, R"({"allowBestEffortOnProduction":"true"})",
     "Parameter 'allowBestEffortOnProduction' must be a boolean."},
    {"flag", kRetryAlone, R"({"retryUnexpectedErrorsAlone":0})",
     "Parameter 'retryUnexpectedErrorsAlone' must be a boolean."},
    {"selectable", kSelectable, R"({})",
     "Parameter 'metadataType' must be a selectable metadata type id."},
    {"selectable", kSelectable, R"({"metadataType":"customfield"})",
     "Parameter 'metadataType' must be a selectable metadata type id."},
    {"selectable", kSelectable, R"({"metadataType":"ExpressionSetDefinition"})",
     "Parameter 'metadataType' must be a selectable metadata type id."},
    {"side", kSide, R"({"side":"Source"})", "Parameter 'side' must be source or target."},
    {"side", kSide, R"({})", "Parameter 'side' must be source or target."},
    {"body", kBody, R"({})", "Parameter 'body' must be a string or null."},
    {"body", kBody, R"({"body":["x"]})", "Parameter 'body' must be a string or null."},
};

// Each row is parsed here; the ASSERT stops the loop on malformed table text rather than blaming
// the reader. The failure output names the reader and the params.
TEST(RequestParams, EveryRefusalSentence) {
    for (const RefusalCase& c : kRefusals) {
        const auto params = parse_json_text(c.params);
        ASSERT_TRUE(params.has_value()) << c.params;
        EXPECT_EQ(c.read(*params), std::optional<std::string>(c.message))
            << c.reader_name << " " << c.params;
    }
}

// Uses EXPECT, since gtest ASSERTs cannot be used in a function that returns a value. On bad text
// it returns a default Json, so the calling test continues and fails on its own checks.
Json params_of(std::string_view text) {
    auto parsed = parse_json_text(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? std::move(*parsed) : Json();
}

// NameSet collapses and sorts: ["b","a","b"] becomes {"a","b"}. NameList keeps all three entries
// in the order given. An empty selection array is accepted as an empty set.
TEST(RequestParams, SelectionsCollapseAndTestListsKeepOrder) {
    const Json params = params_of(R"({"currentSelection":["b","a","b"],"tests":["b","a","b"]})");
    EXPECT_EQ(*read_current_selection(params), (NameSet{"a", "b"}));
    EXPECT_EQ(*read_tests(params), (NameList{"b", "a", "b"}));
    EXPECT_TRUE(read_current_selection(params_of(R"({"currentSelection":[]})"))->empty());

    // Three entries produce two keys. The repeated ApexClass "B" collapses even though its copy
    // carries an extra member, and a CustomField with an empty name is accepted.
    const auto keys = read_component_keys(params_of(
        R"({"selected":[{"metadataType":"ApexClass","name":"B"},{"metadataType":"CustomField",
            "name":""},{"metadataType":"ApexClass","name":"B","extra":1}]})"));
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(*keys, (std::set<ComponentKey>{{MetadataType::CustomField, ""},
                                             {MetadataType::ApexClass, "B"}}));
}

// Absent, null, numeric or boolean deployMode, and params that are not an object, all give an
// accepted empty optional. Only a string is matched against the three mode names.
TEST(RequestParams, DeployModeIsNotGivenUnlessAString) {
    for (const char* text : {R"({})", R"({"deployMode":null})", R"({"deployMode":1})",
                             R"({"deployMode":true})", R"(7)"}) {
        const auto mode = read_deploy_mode(params_of(text));
        ASSERT_TRUE(mode.has_value()) << text;
        EXPECT_FALSE(mode->has_value()) << text;
    }
    EXPECT_EQ(*read_deploy_mode(params_of(R"({"deployMode":"VALIDATE_ONLY"})")),
              DeployMode::ValidateOnly);
    EXPECT_EQ(*read_deploy_mode(params_of(R"({"deployMode":"ALL_OR_NOTHING"})")),
              DeployMode::AllOrNothing);
    EXPECT_EQ(*read_fls_mode(params_of(R"({"flsMode":"ADDITIVE"})")), FlsMode::Additive);
}

// The alias keeps its surrounding blanks, unlike a git path, and instanceUrl is ignored.
TEST(RequestParams, OrgEndpointReadsOnlyItsAlias) {
    const auto endpoint = read_endpoint(
        params_of(R"({"endpoint":{"kind":"org","alias":" prod ","instanceUrl":"https://x"}})"),
        kHome);
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(*endpoint, WorkflowEndpoint::org(" prod "));
}

// Expected values are positional BranchSelection literals. A missing or non-string kind means
// Local. A local branch keeps remote "origin" even when "up" is sent. A remote branch takes any
// string remote, even "", and keeps "origin" for a non-string one. isCurrent and create are true
// only for JSON true, so "yes" and 1 give false. base is kept only when it is a string.
TEST(RequestParams, GitEndpointBranches) {
    struct Case {
        const char* branch;
        BranchSelection expected;
    };
    const std::vector<Case> cases = {
        {R"({"name":"main"})", {"main", BranchKind::Local, "origin", false, false, std::nullopt}},
        {R"({"name":"main","kind":3})", {"main", BranchKind::Local, "origin", false, false, {}}},
        {R"({"name":"dev","kind":"remote"})",
         {"dev", BranchKind::Remote, "origin", false, false, {}}},
        {R"({"name":"dev","kind":"remote","remote":""})",
         {"dev", BranchKind::Remote, "", false, false, {}}},
        {R"({"name":"dev","kind":"remote","remote":7})",
         {"dev", BranchKind::Remote, "origin", false, false, {}}},
        {R"({"name":"f","kind":"local","remote":"up","isCurrent":true,"create":true,"base":"main"})",
         {"f", BranchKind::Local, "origin", true, true, std::string("main")}},
        {R"({"name":"f","isCurrent":true,"create":false})",
         {"f", BranchKind::Local, "origin", true, false, std::nullopt}},
        {R"({"name":"f","isCurrent":false,"create":true})",
         {"f", BranchKind::Local, "origin", false, true, std::nullopt}},
        {R"({"name":"f","isCurrent":"yes","create":1,"base":null})",
         {"f", BranchKind::Local, "origin", false, false, std::nullopt}},
    };
    // Each branch text is spliced into a git endpoint whose path is "/repo". The path comes back
    // unchanged, so an absolute path passes normalisation as is.
    for (const Case& c : cases) {
        const Json params = params_of(
            std::string(R"({"endpoint":{"kind":"git","path":"/repo","branch":)") + c.branch + "}}");
        const auto endpoint = read_endpoint(params, kHome);
        ASSERT_TRUE(endpoint.has_value()) << c.branch;
        ASSERT_TRUE(endpoint->is_git());
        EXPECT_EQ(endpoint->as_git().branch, c.expected) << c.branch;
        EXPECT_EQ(endpoint->as_git().path, "/repo");
    }
}

// The path "  \"~/work/repo\" " loses its outer blanks and quotes and has "~" expanded from kHome,
// giving "/home/ada/work/repo". Blank-only and empty-quoted paths get the same sentence as an
// empty path.
TEST(RequestParams, GitEndpointPathIsNormalisedAfterTheEmptinessCheck) {
    const auto endpoint = read_endpoint(
        params_of(
            R"({"endpoint":{"kind":"git","path":"  \"~/work/repo\" ","branch":{"name":"m"}}})"),
        kHome);
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->as_git().path, "/home/ada/work/repo");
    // A path that is only blanks or empty quotes names nothing once normalised.
    for (const char* path : {R"("  ")", R"("\"\"")", R"(" '' ")"}) {
        const auto blank =
            read_endpoint(params_of(std::string(R"({"endpoint":{"kind":"git","path":)") + path +
                                    R"(,"branch":{"name":"m"}}})"),
                          kHome);
        EXPECT_EQ(refusal(blank),
                  std::optional<std::string>("A git endpoint must carry a non-empty 'path'."))
            << path;
    }
}

// Four entries come back as three. The duplicate Profile "Admin" collapses, PermissionSet entries
// come before Profile, names ascend within a kind, and an empty apiName is accepted.
TEST(RequestParams, ContainersOrderByKindThenName) {
    const auto containers = read_containers(params_of(
        R"({"containers":[{"kind":"PROFILE","apiName":"Admin"},{"kind":"PERMISSION_SET",
            "apiName":"Z"},{"kind":"PERMISSION_SET","apiName":""},{"kind":"PROFILE","apiName":"Admin"}]})"));
    ASSERT_TRUE(containers.has_value());
    const std::vector<ContainerChoice> ordered(containers->begin(), containers->end());
    EXPECT_EQ(ordered, (std::vector<ContainerChoice>{
                           {PermissionContainerKind::PermissionSet, ""},
                           {PermissionContainerKind::PermissionSet, "Z"},
                           {PermissionContainerKind::Profile, "Admin"},
                       }));
}

// [2,0,2] gives {0,2}: sorted and unique. The second case mixes values around 65535/65536 with
// uint64 max and repeats, and still expects one ascending list. Deploy accepts "x" and recheck
// accepts [] even though fix refuses an empty list, because only fix reads findings.
TEST(RequestParams, TargetHealthDecisions) {
    EXPECT_EQ(*read_target_health_decision(params_of(R"({"action":"fix","findings":[2,0,2]})")),
              (TargetHealthDecision{TargetHealthAction::Fix, {0, 2}}));
    // Small and large indexes are kept apart while read; they come back ascending, each once.
    EXPECT_EQ(*read_target_health_decision(params_of(
                  R"({"action":"fix","findings":[18446744073709551615,70000,65536,65535,3,)"
                  R"(70000,0,3,18446744073709551615]})")),
              (TargetHealthDecision{TargetHealthAction::Fix,
                                    {0, 3, 65535, 65536, 70000, 18446744073709551615ULL}}));
    // Only a fix reads the findings.
    EXPECT_EQ(*read_target_health_decision(params_of(R"({"action":"deploy","findings":"x"})")),
              (TargetHealthDecision{TargetHealthAction::Deploy, {}}));
    EXPECT_EQ(*read_target_health_decision(params_of(R"({"action":"recheck","findings":[]})")),
              (TargetHealthDecision{TargetHealthAction::Recheck, {}}));
}

// sessionId accepts both 0 and the uint64 maximum 18446744073709551615, and the component name may
// be empty. confirmTests without deployMode leaves deploy_mode empty rather than refusing.
TEST(RequestParams, ComponentRequestAndConfirmTests) {
    const auto request = read_component_request(
        params_of(R"({"sessionId":18446744073709551615,"metadataType":"ApexClass","name":""})"));
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->session_id, 18446744073709551615ULL);
    EXPECT_EQ(request->key, (ComponentKey{MetadataType::ApexClass, ""}));

    const auto confirmed = read_confirm_tests_params(params_of(R"({"sessionId":0,"tests":["T"]})"));
    ASSERT_TRUE(confirmed.has_value());
    EXPECT_EQ(confirmed->tests, NameList{"T"});
    EXPECT_FALSE(confirmed->deploy_mode.has_value());
}

// Nulls for every optional member give exactly a default SessionExportRequest with only path set.
// In the full request, currentSelection sorts, tests keep their duplicate "T", and selected
// carries keys and fls_mode together.
TEST(RequestParams, SessionExportTreatsNullAsAbsent) {
    const auto bare = read_session_export_request(params_of(
        R"({"path":"/s.json","currentSelection":null,"selected":null,"flsMode":null,"tests":null,
            "containers":null})"));
    ASSERT_TRUE(bare.has_value());
    SessionExportRequest expected{};
    expected.path = "/s.json";
    EXPECT_EQ(*bare, expected);

    const auto full = read_session_export_request(params_of(
        R"({"path":"p","currentSelection":["b","a"],"selected":[{"metadataType":"Flow","name":"F"}],
            "flsMode":"NONE","tests":["T","T"],"containers":[{"kind":"PROFILE","apiName":"P"}]})"));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->current_selection, (NameSet{"a", "b"}));
    ASSERT_TRUE(full->selected.has_value());
    EXPECT_EQ(full->selected->keys, (std::set<ComponentKey>{{MetadataType::Flow, "F"}}));
    EXPECT_EQ(full->selected->fls_mode, FlsMode::None);
    EXPECT_EQ(full->tests, (NameList{"T", "T"}));
    EXPECT_EQ(full->containers, (ContainerChoices{{PermissionContainerKind::Profile, "P"}}));
}

// The expected value is built by walking an std::set, so equality means read_containers returned
// the entries ascending with the duplicate "B" dropped, whatever ContainerChoices' own type.
TEST(RequestParams, ContainersComeBackAscendingEachOnce) {
    const auto containers = read_containers(params_of(
        R"({"containers":[{"kind":"PROFILE","apiName":"B"},{"kind":"PERMISSION_SET","apiName":"Z"},)"
        R"({"kind":"PROFILE","apiName":"B"},{"kind":"PROFILE","apiName":"A"}]})"));
    ASSERT_TRUE(containers.has_value());
    const std::set<ContainerChoice> expected{{PermissionContainerKind::Profile, "A"},
                                             {PermissionContainerKind::Profile, "B"},
                                             {PermissionContainerKind::PermissionSet, "Z"}};
    EXPECT_EQ(*containers, ContainerChoices(expected.begin(), expected.end()));
}

// operationId is accepted only as a non-negative integer: absent, null, -3, 2.5, "7" and array
// params all give nullopt, never a refusal. An absent or null layoutMode means Whole, and a null
// flag means false.
TEST(RequestParams, MembersTheDispatcherReads) {
    EXPECT_EQ(read_operation_id(params_of(R"({"operationId":7})")), 7u);
    for (const char* text : {R"({})", R"({"operationId":null})", R"({"operationId":-3})",
                             R"({"operationId":2.5})", R"({"operationId":"7"})", R"([7])"}) {
        EXPECT_FALSE(read_operation_id(params_of(text)).has_value()) << text;
    }
    EXPECT_EQ(*read_layout_mode(params_of(R"({})")), LayoutMode::Whole);
    EXPECT_EQ(*read_layout_mode(params_of(R"({"layoutMode":null})")), LayoutMode::Whole);
    EXPECT_EQ(*read_layout_mode(params_of(R"({"layoutMode":"elements"})")), LayoutMode::Elements);
    EXPECT_EQ(*read_optional_flag(params_of(R"({"allowBestEffortOnProduction":null})"),
                                  "allowBestEffortOnProduction"),
              false);
    EXPECT_EQ(*read_optional_flag(params_of(R"({"retryUnexpectedErrorsAlone":true})"),
                                  "retryUnexpectedErrorsAlone"),
              true);
    EXPECT_EQ(*read_log_level_param(params_of(R"({"level":"off"})")), LogLevel::Off);
    EXPECT_EQ(*read_endpoint_side(params_of(R"({"side":"target"})")), EndpointSide::Target);
    EXPECT_EQ(*read_selectable_metadata_type(params_of(R"({"metadataType":"ApexClass"})")),
              MetadataType::ApexClass);
    // An empty body is an edit, not a request to clear; null clears.
    EXPECT_EQ(*read_component_body(params_of(R"({"body":""})")), std::optional<std::string>(""));
    EXPECT_EQ(*read_component_body(params_of(R"({"body":null})")), std::nullopt);
}

// The handler reads the params from the request's text, unparsed; every reader must give the same
// value or the same refusal as from the parsed tree, whatever the shape, escapes, spacing or
// repeated members of the text.
template <typename Read>
void expect_same_from_text(const char* what, Read read, std::string_view text) {
    // The whole ParamResult is compared, so a refusal must match in code and message, not only in
    // the fact of failing.
    const Json tree = params_of(text);
    const auto from_tree = read(JsonView(tree));
    // The same reader runs over a view of the raw text, wrapped by json_text_value and
    // JsonView::of_text, instead of the parsed tree.
    const auto from_text = read(JsonView::of_text(json_text_value(text)));
    EXPECT_TRUE(from_tree == from_text) << what << " on " << text;
}

// Texts cover non-object roots, extra spacing, escaped characters including a surrogate pair,
// escaped member names, repeated members (both views must pick the same occurrence), numbers
// written as -0, 1e2 and 1.0, and values past the uint64 range.
TEST(RequestParams, ReadTheSameFromTheRequestTextAsFromATree) {
    const std::vector<std::string> texts = {
        "{}",
        "null",
        "[1]",
        "7",
        R"("path")",
        " { } ",
        R"({"path":"/a\/b","alias":"\u0041lias","instanceUrl":"https://x","name":"N\u00e9"})",
        R"({"path":7,"name":null,"alias":"","instanceUrl":["x"]})",
        R"({"path":"a","path":"b","p\u0061th":"c"})",
        R"({ "currentSelection" : [ "b" , "a" , "b" , "\u0061" , "\ud83d\ude00" ] })",
        R"({"currentSelection":["a",1]})",
        R"({"currentSelection":null,"tests":null})",
        R"({"currentSelection":"a","tests":"a"})",
        R"({"currentSelection":[],"tests":[]})",
        R"({"currentSelection":["a"],"currentSelection":["b"]})",
        R"({"tests":["b","a","b"]})",
        R"({"tests":["a",null]})",
        R"({"selected":[{"metadataType":"ApexClass","name":"A"},)"
        R"({"name":"B","metadataType":"ApexClass","extra":[1,{"name":2}]},)"
        R"({"metadataType":"ApexClass","name":"A"}],"flsMode":"ADDITIVE"})",
        R"({"selected":[{"metadataType":"Nope","name":"A"}],"flsMode":"ALL"})",
        R"({"selected":[{"metadataType":"ApexClass","name":"A","name":7}],"flsMode":"ALL"})",
        R"({"selected":[7],"flsMode":"NONE"})",
        R"({"selected":null,"flsMode":"ALL"})",
        R"({"selected":[],"flsMode":null,"path":"p"})",
        R"({"selected":null,"flsMode":null,"path":"p"})",
        R"({"flsMode":"all","deployMode":"VALIDATE_ONLY"})",
        R"({"deployMode":"ALL_OR_NOTHING","flsMode":"NONE","selected":[]})",
        R"({"deployMode":3})",
        R"({"deployMode":"best_effort"})",
        R"({"deployMode":"BEST_EFFORT"})",
        R"({"endpoint":{"kind":"org","alias":"prod"}})",
        R"({"endpoint":{"kind":"org","alias":""}})",
        R"({"endpoint":{"kind":"github"}})",
        R"({"endpoint":{"kind":3}})",
        R"({"endpoint":"org"})",
        R"({"endpoint":null})",
        R"({"endpoint":{"kind":"git","path":"/r","branch":{"name":"main","kind":"remote",)"
        R"("remote":"up","isCurrent":true,"create":false,"base":"dev"}}})",
        R"({"endpoint":{"kind":"git","path":"/r","branch":{"name":"m","kind":"remote",)"
        R"("isCurrent":"yes","create":1}}})",
        R"({"endpoint":{"kind":"git","path":"/r","branch":{"name":"m","kind":"Remote"}}})",
        R"({"endpoint":{"kind":"git","path":"/r","branch":{"name":"m","kind":7}}})",
        R"({"endpoint":{"kind":"git","path":"/r","branch":null}})",
        R"({"endpoint":{"kind":"git","path":"/r"}})",
        R"({"endpoint":{"kind":"git","path":"  "}})",
        R"({"endpoint":{"kind":"git","path":"~/repo","branch":{"name":""}}})",
        R"({"containers":[{"kind":"PROFILE","apiName":"P"},{"kind":"PERMISSION_SET","apiName":""}]})",
        R"({"containers":[{"kind":"profile","apiName":"P"}]})",
        R"({"containers":[{"kind":"PROFILE"}]})",
        R"({"containers":"x"})",
        R"({"action":"fix","findings":[2,0,2]})",
        R"({"action":"fix","findings":[]})",
        R"({"action":"fix","findings":[1,-1]})",
        R"({"action":"fix","findings":[1.0]})",
        R"({"action":"fix","findings":[18446744073709551615,-0]})",
        R"({"action":"fix","findings":[18446744073709551616]})",
        R"({"action":"deploy","findings":"junk"})",
        R"({"action":"recheck"})",
        R"({"action":"Fix"})",
        R"({"sessionId":0,"metadataType":"ApexClass","name":"A","tests":["T"]})",
        R"({"sessionId":-0,"metadataType":"Nope","name":"A"})",
        R"({"sessionId":3.0,"metadataType":"ApexClass","name":"A"})",
        R"({"sessionId":-1})",
        R"({"sessionId":"3"})",
        R"({"sessionId":18446744073709551615,"metadataType":"ApexClass","name":7})",
        R"({"metadataType":"customfield"})",
        R"({"metadataType":"CustomObject"})",
        R"({"level":"off","layoutMode":"elements","side":"source","body":""})",
        R"({"level":"Off","layoutMode":null,"side":"Source","body":null})",
        R"({"layoutMode":"Whole","body":7})",
        R"({"layoutMode":1,"body":"b\u00e9"})",
        R"({"allowBestEffortOnProduction":true,"retryUnexpectedErrorsAlone":null})",
        R"({"allowBestEffortOnProduction":"true","retryUnexpectedErrorsAlone":false})",
        R"({"operationId":7})",
        R"({"operationId":-0})",
        R"({"operationId":2.5})",
        R"({"operationId":"7"})",
        R"({"operationId":1e2})",
        R"({"path":"p","currentSelection":["x"],"selected":[{"metadataType":"ApexClass",)"
        R"("name":"A"}],"flsMode":"ALL","tests":["t"],"containers":[{"kind":"PROFILE",)"
        R"("apiName":"P"}]})",
    };
    // ASSERT on is_json_text first, so a malformed entry stops the test instead of being compared
    // as two matching refusals. Every reader runs on every text, so texts aimed at one reader also
    // exercise the absent-member paths of all the others.
    for (const std::string& text : texts) {
        ASSERT_TRUE(is_json_text(text)) << text;
        expect_same_from_text(
            "path", [](JsonView p) { return read_string_param(p, "path"); }, text);
        expect_same_from_text(
            "alias", [](JsonView p) { return read_string_param(p, "alias"); }, text);
        expect_same_from_text("selection", read_current_selection, text);
        expect_same_from_text("tests", read_tests, text);
        expect_same_from_text("keys", read_component_keys, text);
        expect_same_from_text("fls", read_fls_mode, text);
        expect_same_from_text("deploy mode", read_deploy_mode, text);
        expect_same_from_text(
            "endpoint", [](JsonView p) { return read_endpoint(p, kHome); }, text);
        expect_same_from_text("containers", read_containers, text);
        expect_same_from_text("health", read_target_health_decision, text);
        expect_same_from_text("confirm tests", read_confirm_tests_params, text);
        expect_same_from_text("component", read_component_request, text);
        expect_same_from_text("manifest export", read_manifest_export_request, text);
        expect_same_from_text("session export", read_session_export_request, text);
        expect_same_from_text("operation id", read_operation_id, text);
        expect_same_from_text("level", read_log_level_param, text);
        expect_same_from_text("layout", read_layout_mode, text);
        expect_same_from_text(
            "flag", [](JsonView p) { return read_optional_flag(p, "allowBestEffortOnProduction"); },
            text);
        expect_same_from_text("selectable", read_selectable_metadata_type, text);
        expect_same_from_text("side", read_endpoint_side, text);
        expect_same_from_text("body", read_component_body, text);
    }
}

} // namespace
} // namespace wrenfold
