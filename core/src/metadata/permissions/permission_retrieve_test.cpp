/*
 * Drives retrieve_permission_containers end to end against a fake sf program. The fake records
 * each call and can land files, answer with given JSON and exit codes, delay or hang. Each test
 * gets a scratch folder whose tarnwick subfolder is the workspace parent, and roots() counts
 * workspaces left there, so failing cases are checked to leave none. Cases cover refusals before
 * any process, both sides running with their own manifests, keyless sides, judging the CLI answer,
 * mismatched files, one failing side stopping the other, a throwing worker, and a cleanup failure
 * reported beside the error.
 */
#include "metadata/permissions/permission_retrieve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "cli/process_runner.h"
#include "metadata/permissions/permission_retrieve_manifest.h"
#include "support/fake_sf.h"
#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;
using testing::FakeSf;
using testing::Json;
using Kind = PermissionContainerKind;
using Keys = std::set<PermissionComponentKey>;

const PermissionComponentKey kAdmin(Kind::Profile, "Admin");
const PermissionComponentKey kSales(Kind::PermissionSet, "Sales");

std::string permission_retrieve_read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The poll hook lets a test act at a chosen poll; the flag is atomic because sides may poll from
// their own threads.
class TestCancel final : public CancelCheck {
public:
    bool is_cancelled() const override {
        if (on_poll) {
            on_poll();
        }
        return cancelled.load();
    }
    std::atomic<bool> cancelled{false};
    std::function<void()> on_poll;
};

class PermissionRetrieve : public ::testing::Test {
protected:
    // A fresh settings value for each call, rooted in the canonical scratch path so that expected
    // paths compare equal to the ones the code builds.
    PermissionRetrievalSettings settings() const {
        return PermissionRetrievalSettings{
            .workspace = *build_workspace_settings(anchor(), anchor() / "tarnwick"),
            .api_version = "65.0",
            .retrieve_timeout = std::chrono::seconds(600),
            .gateway = gateway_,
            .list_directory = list_directory_};
    }
    fs::path anchor() const { return fs::canonical(scratch_.path()); }
    // Counts workspace roots under the parent by their "tarnwick-" prefix; a missing parent counts
    // as zero through the error code rather than throwing.
    std::size_t roots() const {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(anchor() / "tarnwick", error)) {
            count += entry.path().filename().string().starts_with("tarnwick-") ? 1 : 0;
        }
        return count;
    }
    // A retrieve of `alias` that lands `files` (paths below main/default) and answers success.
    void retrieve_rule(const std::string& alias, Json files, Json extra = Json::object()) {
        Json rule{{"args_prefix", {"project", "retrieve", "start"}},
                  {"args_include", {alias}},
                  {"retrieve", std::move(files)}};
        for (auto& [key, value] : extra.items()) {
            rule[key] = value;
        }
        fake_.add_rule(std::move(rule));
    }
    // Same matching, but the caller supplies the whole answer (stdout, json, exit, delay, hang)
    // instead of files to land.
    void answer_rule(const std::string& alias, Json answer) {
        answer["args_prefix"] = {"project", "retrieve", "start"};
        answer["args_include"] = {alias};
        fake_.add_rule(std::move(answer));
    }
    std::expected<RetrievedPermissionContainers, RetrieveFailure>
    retrieve(std::string_view source_alias, std::string_view target_alias, const Keys& source,
             const Keys& target, const std::set<PermissionSubject>& subjects = {},
             const CancelCheck& cancel = NeverCancelled{}) {
        return retrieve_permission_containers(settings(), source_alias, target_alias, source,
                                              target, subjects, cancel);
    }
    // Flattens a result for comparison: "success", or the error text followed by each cleanup
    // error after " | ".
    static std::string
    failure_text(const std::expected<RetrievedPermissionContainers, RetrieveFailure>& result) {
        if (result) {
            return "success";
        }
        std::string text = result.error().error.text();
        for (const auto& cleanup : result.error().cleanup_errors) {
            text += " | " + cleanup.text();
        }
        return text;
    }

    platform::ScratchFolder scratch_;
    FakeSf fake_;
    // The gateway starts the fake program through a real process runner, so real processes are
    // started, timed and stopped.
    CliGateway gateway_{fake_.program().string(), std::make_shared<ProcessRunner>(), nullptr,
                        nullptr};
    std::shared_ptr<const DirectoryListingFunction> list_directory_ =
        make_directory_listing_function();
};

TEST_F(PermissionRetrieve, BadRequestsAreRefusedBeforeAnyFileOrProcess) {
    struct Case {
        std::string source_alias;
        std::string target_alias;
        Keys source;
        Keys target;
        std::string expected;
    };
    // Every case key is a Profile, so duplicates are judged within one kind.
    const auto key = [](std::string name) { return PermissionComponentKey(Kind::Profile, name); };
    // The cases follow check_request's order, and each expects only the first refusal it would
    // meet.
    std::vector<Case> cases = {
        {" \t", "tgt", {}, {}, "Source alias must not be blank"},
        {"src", "\xe3\x80\x80", {kAdmin}, {}, "Target alias must not be blank"},
        {"src",
         "tgt",
         {},
         {},
         "At least one source or target permission component must be selected"},
        {"src",
         "tgt",
         {key("Admin"), key("admin")},
         {},
         "Duplicate source permission metadata component identity"},
        {"src",
         "tgt",
         {},
         {key("\xc3\x89quipe"), key("\xc3\xa9quipe")},
         "Duplicate target permission metadata component identity"},
        // A bad name in the target set is found before a duplicate in the source set.
        {"src",
         "tgt",
         {key("Admin"), key("ADMIN")},
         {key("a/b")},
         "Invalid permission metadata full name"},
    };
    // Each name trips one rule: path separators, dot names, a colon, the reserved punctuation,
    // control characters (including NUL inside the string, DEL and a two-byte one), and a byte
    // that is not UTF-8.
    for (const std::string& bad : std::initializer_list<std::string>{
             "a/b", "a\\b", "..", ".", "a..b", "C:x", "Custom: Sales", "a<b", "a>b", "a\"b", "a|b",
             "a?b", "a*b", "tab\there", std::string("nul\0in", 6), "del\x7f", "a\xc2\x85",
             "bad\xff"}) {
        cases.push_back({"src", "tgt", {key(bad)}, {}, "Invalid permission metadata full name"});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(failure_text(retrieve(c.source_alias, c.target_alias, c.source, c.target)),
                  c.expected)
            << c.expected;
    }
    // No refusal started a process or left a workspace.
    EXPECT_TRUE(fake_.calls().empty());
    EXPECT_EQ(roots(), 0U);

    // Names of the two kinds may be equal, and so may the sides' names; a name with spaces,
    // dots, "%3A" or non-ASCII letters is fine. A cancelled call stops before any workspace.
    TestCancel cancelled;
    cancelled.cancelled = true;
    // The input is valid but unusual, so only the cancellation can stop it, and it does so before
    // any workspace exists, leaving nothing to clean up.
    const auto stopped = retrieve("src", "src",
                                  {kAdmin, PermissionComponentKey(Kind::PermissionSet, "Admin"),
                                   key("Custom%3A Sales Rep. \xc3\xa9quipe")},
                                  {kAdmin}, {}, cancelled);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().error.kind(), RetrieveError::Kind::Cancelled);
    EXPECT_TRUE(stopped.error().cleanup_errors.empty());
    EXPECT_EQ(roots(), 0U);
}

TEST_F(PermissionRetrieve, BothSidesRetrieveTheirContainersSideBySide) {
    // "Extra" is landed but not requested, so it does not appear in the result.
    retrieve_rule("src", {{"permissionsets/Sales.permissionset-meta.xml", "<sales/>"},
                          {"profiles/Admin.profile-meta.xml", "<admin/>"},
                          {"profiles/Extra.profile-meta.xml", "<extra/>"}});
    retrieve_rule("tgt", {{"profiles/Admin.profile-meta.xml", "<target admin/>"}});
    const std::set<PermissionSubject> subjects = {PermissionSubject::field("Account", "Name")};
    const auto result = retrieve("src", "tgt", {kAdmin, kSales}, {kAdmin}, subjects);
    ASSERT_TRUE(result) << failure_text(result);
    const Workspace& workspace = *result->workspace;
    const fs::path source_default = workspace.source_project() / "force-app/main/default";
    const fs::path target_default = workspace.target_project() / "force-app/main/default";
    EXPECT_EQ(result->source_files,
              (ContainerFilePaths{
                  {kSales, source_default / "permissionsets/Sales.permissionset-meta.xml"},
                  {kAdmin, source_default / "profiles/Admin.profile-meta.xml"}}));
    EXPECT_EQ(result->target_files,
              (ContainerFilePaths{{kAdmin, target_default / "profiles/Admin.profile-meta.xml"}}));
    EXPECT_EQ(permission_retrieve_read_file(result->target_files.at(kAdmin)), "<target admin/>");

    auto calls = fake_.calls();
    ASSERT_EQ(calls.size(), 2U);
    // The two sides run at once, so calls are sorted by the alias at argv[6] to compare them in a
    // fixed order.
    std::ranges::sort(calls, {}, [](const testing::FakeSfCall& call) { return call.argv[6]; });
    for (const auto& [call, project, alias, keys] :
         {std::tuple{&calls[0], workspace.source_project(), "src", std::vector{kSales, kAdmin}},
          std::tuple{&calls[1], workspace.target_project(), "tgt", std::vector{kAdmin}}}) {
        const std::string manifest = (project / "manifest/package.xml").string();
        EXPECT_EQ(call->argv,
                  (std::vector<std::string>{"project", "retrieve", "start", "--manifest", manifest,
                                            "--target-org", alias, "--json"}));
        EXPECT_EQ(call->cwd, project.string());
        // The fake records the manifest each call was given, which must equal a fresh render of
        // that side's keys and the shared subjects.
        EXPECT_EQ(call->manifest, *render_permission_manifest("65.0", keys, subjects));
    }
    // Both sides share one workspace root, which a success leaves in place for the caller.
    EXPECT_EQ(roots(), 1U);
    ASSERT_TRUE(result->workspace->remove());
}

TEST_F(PermissionRetrieve, ASideWithoutKeysRunsNothingButGetsItsManifest) {
    retrieve_rule("tgt", {{"profiles/Admin.profile-meta.xml", "<admin/>"}});
    const std::set<PermissionSubject> subjects = {PermissionSubject::object("Case")};
    const auto result = retrieve("src", "tgt", {}, {kAdmin}, subjects);
    ASSERT_TRUE(result) << failure_text(result);
    EXPECT_TRUE(result->source_files.empty());
    EXPECT_EQ(result->target_files.size(), 1U);
    // Only the target side, which has a key, started sf.
    EXPECT_EQ(fake_.calls().size(), 1U);
    // The keyless source side still received a manifest that names only the subjects.
    EXPECT_EQ(
        permission_retrieve_read_file(result->workspace->source_project() / "manifest/package.xml"),
        *render_permission_manifest("65.0", {}, subjects));

    // The permission retrieval port's own call: one org, its keys as the source set.
    retrieve_rule("org", {{"profiles/Admin.profile-meta.xml", "<admin/>"}});
    // Same alias on both sides, with keys only on the source: one more call and an empty target
    // map.
    const auto one_org = retrieve("org", "org", {kAdmin}, {});
    ASSERT_TRUE(one_org) << failure_text(one_org);
    EXPECT_EQ(fake_.calls().size(), 2U);
    EXPECT_TRUE(one_org->target_files.empty());
}

TEST_F(PermissionRetrieve, TheAnswerIsJudgedByStatusExitCodeAndTimeOut) {
    struct Case {
        const char* stdout_text;
        int exit_code;
        std::string expected;
    };
    const std::string failed = "Salesforce metadata retrieve failed for alias 'src' ";
    const std::string missing =
        "Invalid Salesforce retrieve response for alias 'src': top-level integer status is missing";
    // Float, string, out-of-range, absent or non-object statuses count as missing while the exit
    // code is 0. With a non-zero exit, the same text becomes a failed retrieve with CLI status
    // None, and output that is not JSON is its own invalid response.
    const Case cases[] = {
        {R"({"status": 0.0, "result": {}})", 0, missing},
        {R"({"status": "0"})", 0, missing},
        {R"({"status": 9223372036854775808})", 0, missing},
        {R"({"result": {}})", 0, missing},
        {R"([0])", 0, missing},
        {R"({"status": "0"})", 2, failed + "(exit code 2, CLI status None, timed out: false)"},
        {R"({"status": 0.0})", 2, failed + "(exit code 2, CLI status None, timed out: false)"},
        {R"({"status": 0})", 1, failed + "(exit code 1, CLI status Some(0), timed out: false)"},
        {R"({"status": 1})", 0, failed + "(exit code 0, CLI status Some(1), timed out: false)"},
        {R"({"status": -9223372036854775808})", 0,
         failed + "(exit code 0, CLI status Some(-9223372036854775808), timed out: false)"},
        {"not json at all", 0,
         "Invalid Salesforce retrieve response for alias 'src': malformed or missing JSON"},
        {"", 1, failed + "(exit code 1, CLI status None, timed out: false)"},
    };
    for (const Case& c : cases) {
        answer_rule("src", Json{{"times", 1}, {"stdout", c.stdout_text}, {"exit", c.exit_code}});
        EXPECT_EQ(failure_text(retrieve("src", "tgt", {kAdmin}, {})), c.expected)
            << c.stdout_text << " exit " << c.exit_code;
        // Every failing answer still leaves no workspace behind.
        EXPECT_EQ(roots(), 0U) << c.stdout_text;
    }
}

TEST_F(PermissionRetrieve, FilesThatDoNotMatchTheRequestFailTheSide) {
    // The file lands as admin rather than Admin; "times" 1 limits the rule to this one call, so
    // the next rule answers the next retrieve.
    retrieve_rule("src", {{"profiles/admin.profile-meta.xml", "<admin/>"}}, {{"times", 1}});
    EXPECT_EQ(failure_text(retrieve("src", "tgt", {kAdmin}, {})),
              "Invalid Salesforce permission metadata for alias 'src', component Profile 'Admin': "
              "retrieved metadata filename does not use the exact requested case");
    EXPECT_EQ(roots(), 0U);

    // Nothing lands at all, so the first key the collection checks is reported with its directory
    // missing.
    retrieve_rule("src", Json::object(), {{"times", 1}});
    EXPECT_EQ(failure_text(retrieve("src", "tgt", {kSales, kAdmin}, {})),
              "Invalid Salesforce permission metadata for alias 'src', component PermissionSet "
              "'Sales': expected metadata directory is missing");
    EXPECT_EQ(roots(), 0U);
}

TEST_F(PermissionRetrieve, TheFirstFailingSideStopsTheOther) {
    const fs::path pids = anchor() / "pids";
    // The source fails after a one-second delay, while the target hangs and writes its process and
    // group ids so the test can tell whether it was stopped.
    answer_rule("src",
                Json{{"delay", 1}, {"json", {{"status", 1}, {"name", "Boom"}}}, {"exit", 1}});
    answer_rule("tgt", Json{{"hang", true}, {"pid_file", pids.string()}, {"stdout", ""}});
    const auto result = retrieve("src", "tgt", {kAdmin}, {kAdmin});
    EXPECT_EQ(failure_text(result), "Salesforce metadata retrieve failed for alias 'src' (exit "
                                    "code 1, CLI status Some(1), timed out: false)");
    EXPECT_EQ(roots(), 0U);
    int pid = 0;
    int group = 0;
    std::ifstream(pids) >> pid >> group;
    // A group id of zero means the hanging sf never started, which would make the check below
    // prove nothing.
    ASSERT_GT(group, 0) << "the target's sf never ran";
    // The target's process group must be gone within five seconds after the source failed.
    EXPECT_TRUE(testing::wait_until([&] { return testing::live_processes_in_group(group).empty(); },
                                    std::chrono::seconds(5)));
}

TEST_F(PermissionRetrieve, AWorkerThatDiesFailsItsSide) {
    retrieve_rule("src", {{"profiles/Admin.profile-meta.xml", "<admin/>"}});
    // A listing that throws inside the worker becomes a run failure with the worker detail text,
    // and the workspace is still removed.
    list_directory_ = std::make_shared<const DirectoryListingFunction>(
        [](const fs::path&) -> DirectoryListing { throw std::runtime_error("listing exploded"); });
    const auto result = retrieve("src", "tgt", {kAdmin}, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error.text(),
              "Could not run Salesforce metadata retrieve for alias 'src'");
    const auto* run = result.error().error.get<RetrieveRun>();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->detail, "permission metadata retrieve worker panicked");
    EXPECT_EQ(roots(), 0U);
}

TEST_F(PermissionRetrieve, AFailedCleanUpIsReportedBesideTheError) {
    answer_rule("src", Json{{"hang", true}, {"stdout", ""}});
    // Cancelled at the second poll, after making the parent insecure: the removal is refused.
    TestCancel cancel;
    std::atomic<int> polls{0};
    cancel.on_poll = [&] {
        if (polls++ == 1) {
            // Giving the group write access to the parent makes the workspace removal refuse,
            // which yields the cleanup error asserted below.
            fs::permissions(anchor() / "tarnwick", fs::perms::group_write, fs::perm_options::add);
            cancel.cancelled = true;
        }
    };
    const auto result = retrieve("src", "tgt", {kAdmin}, {}, {}, cancel);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error.kind(), RetrieveError::Kind::Cancelled);
    ASSERT_EQ(result.error().cleanup_errors.size(), 1U);
    EXPECT_EQ(result.error().cleanup_errors[0].text(),
              "Plugin temp parent " + (anchor() / "tarnwick").string() +
                  " is insecure: plugin temp parent must be writable only by its owner");
    // Owner-only permissions are restored so that the scratch folder can be deleted.
    fs::permissions(anchor() / "tarnwick", fs::perms::owner_all);
}

TEST_F(PermissionRetrieve, OneSideAloneWithoutKeysTouchesNothing) {
    // No root, a project folder that does not exist and an empty key set: the call must succeed at
    // once without starting any process.
    const auto files =
        retrieve_permission_side(gateway_, "org", scratch_.path() / "absent", {}, std::nullopt,
                                 std::chrono::seconds(1), NeverCancelled{}, *list_directory_, true);
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->empty());
    EXPECT_TRUE(fake_.calls().empty());
}

} // namespace
} // namespace wrenfold
