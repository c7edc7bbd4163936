// "workflow/importManifest" end to end on real worker threads: real package.xml files in a
// temporary folder, a scripted application service for the source's listings.
#include "workflow/manifest_requests.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "support/workflow_harness.h"

#include "concurrency/worker_thread.h"
#include "logging/memory_log_sink.h"
#include "metadata/package_manifest.h"
#include "support/scratch_folder.h"
#include "workflow/operation_completion.h"
#include "workflow/operation_lifecycle.h"
#include "workflow/selection_requests.h"
#include "workflow/state_publication.h"

namespace wrenfold {
namespace {

// A listed component whose only meaningful field here is its name.
ComponentSummary component(std::string name) {
    return ComponentSummary{std::move(name), "", ComponentOrigin::Plain};
}

// The username is built from the alias, so each alias gives a distinct summary.
OrgSummary org(std::string alias) {
    OrgSummary summary;
    summary.alias = std::move(alias);
    summary.username = summary.alias + "@example.com";
    summary.org_id = "00D000000000001";
    return summary;
}

// Lists from a table by inventory source; can fail, or hold a listing until it is cancelled.
class ListingApp final : public testing::FakeAppService {
public:
    // Every call records its type under the mutex, so tests can count how many listings the import
    // made.
    AppResult<ComponentListing> list_type_components(const SideSelection&, MetadataType type,
                                                     const CancelCheck& cancel) override {
        {
            std::lock_guard lock(mutex);
            listed.push_back(type);
        }
        // Hold mode signals entered, then waits until the operation's cancel check fires and fails
        // with the cancelled error, as a listing stopped midway would.
        if (hold_until_cancelled) {
            entered.set_value();
            while (!cancel.is_cancelled()) {
                std::this_thread::yield();
            }
            return std::unexpected(cancelled_error());
        }
        // With an error set, every listing fails with it.
        if (error) {
            return std::unexpected(*error);
        }
        auto found = listings.find(type.descriptor().inventory_source);
        // A source with no table entry lists nothing and carries no warnings.
        return found == listings.end() ? ComponentListing{} : found->second;
    }

    std::mutex mutex;
    std::vector<MetadataType> listed;
    std::map<InventorySource, ComponentListing> listings;
    std::optional<AppError> error;
    std::atomic<bool> hold_until_cancelled{false};
    std::promise<void> entered;
};

// Wraps the given types in a package element and adds the version element.
std::string package(std::string_view body) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<Package xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n") +
           std::string(body) + "<version>65.0</version>\n</Package>\n";
}

// Four real workers, the source "dev" and an earlier Flow choice "Old" on the selection screen, so
// each test can check whether an import replaced or kept that choice.
struct ManifestImport : ::testing::Test {
    ManifestImport() {
        // The object catalogue is the one source behind CustomField, CustomObject and
        // CustomMetadataType, so a single listing serves all three.
        app->listings[InventorySource::object_catalogue()].components = {
            component("Account"), component("Invoice__c"), component("Setting__mdt")};
        app->listings[MetadataType::ApexClass.descriptor().inventory_source].components = {
            component("Util"), component("Job")};
        workflow =
            build_workflow(WorkflowBuilder(app, background, ui)
                               .with_cleanup_executor(cleanup)
                               .with_secondary_executor(secondary)
                               .with_session_log(new_session_logger(sink, LogLevel::Standard)));
        StateLock state(*workflow);
        state->source = SideSelection{org("dev")};
        state->current_type = MetadataType::Flow;
        state->selection = {{MetadataType::Flow, {"Old"}}};
        (void)publish_selection_screen(*state, std::nullopt);
    }
    ~ManifestImport() override {
        close_workflow(workflow);
        for (auto* worker : {&background, &secondary, &ui, &cleanup}) {
            stop_worker(**worker);
        }
    }
    // execute returns an empty optional when it accepts the task, and only then is the task waited
    // for; waiting on a refused task would never end.
    static void flush(TaskExecutor& worker) {
        std::promise<void> done;
        auto future = done.get_future();
        if (!worker.execute([&done] { done.set_value(); })) {
            future.wait();
        }
    }
    // Four rounds because each step can queue the next on another worker: the body on background,
    // cleanups, the completion on ui.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            flush(*background);
            flush(*cleanup);
            flush(*ui);
        }
    }
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    }
    // Without a writer, a read that waited on it would hang the import for good.
    std::filesystem::path fifo() {
        // Opening this for reading would block with no writer; the import must refuse it as not a
        // regular file instead.
        const auto path = folder / "fifo.xml";
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    // Starts an import, settles the workers and returns the selection screen; if another screen is
    // up the expectation fails and an empty screen is returned.
    SelectingScreen import(const std::filesystem::path& path) {
        EXPECT_TRUE(workflow->import_manifest(path.string()).has_value());
        settle();
        StateLock state(*workflow);
        const auto* screen = std::get_if<SelectingScreen>(&state->snapshot->screen);
        EXPECT_NE(screen, nullptr);
        return screen ? *screen : SelectingScreen{};
    }

    platform::ScratchFolder folder;
    std::shared_ptr<ListingApp> app = std::make_shared<ListingApp>();
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    std::shared_ptr<WorkerThread> ui = start_worker();
    std::shared_ptr<WorkerThread> background = start_worker();
    std::shared_ptr<WorkerThread> cleanup = start_worker();
    std::shared_ptr<WorkerThread> secondary = start_worker();
    SharedWorkflow workflow;
};

// One manifest holds widened fields, a wildcard beside an explicit name, a custom metadata object
// and an unsupported type, so every warning source shows at once.
TEST_F(ManifestImport, ChecksMembersAgainstTheSourceAndShowsTheSummary) {
    const auto path =
        write("package.xml",
              package("<types><members>Account.Region__c</members><members>Gone__c.X__c</members>"
                      "<name>CustomField</name></types>"
                      "<types><members>Setting__mdt</members><name>CustomObject</name></types>"
                      "<types><members>*</members><members>Missing</members>"
                      "<name>ApexClass</name></types>"
                      "<types><members>A</members><name>Nope</name></types>"));
    // What a listing left out is told with the import's warnings.
    app->listings[MetadataType::ApexClass.descriptor().inventory_source].warnings = {
        "The repository file classes/B\uFFFD.cls is not listed: its name is not valid UTF-8."};
    const SelectingScreen screen = import(path);
    ASSERT_TRUE(screen.import_result);
    // Conversion warnings come first, then the listing's note, then skipped members in type order.
    EXPECT_EQ(screen.import_result->warnings,
              (std::vector<std::string>{
                  "Field member 'Account.Region__c' was widened to object 'Account'.",
                  "Field member 'Gone__c.X__c' was widened to object 'Gone__c'.",
                  "Manifest type 'Nope' is not supported and was skipped.",
                  "The repository file classes/B\uFFFD.cls is not listed: its name is not valid "
                  "UTF-8.",
                  "Member 'Gone__c' of type Custom Fields was not found in the source org and "
                  "was skipped.",
                  "Member 'Missing' of type Apex Classes was not found in the source org and was "
                  "skipped."}));
    // Account and Setting__mdt as objects (the CustomObject mirror is not counted again), the
    // metadata type, and both classes.
    EXPECT_EQ(screen.import_result->imported, 5U);
    EXPECT_EQ(screen.error_message, std::nullopt);
    // CustomField is the first selectable type in the accepted map, so it becomes the current
    // type.
    EXPECT_EQ(screen.current_type, MetadataType::CustomField);
    StateLock state(*workflow);
    const ComponentSelection expected = {
        {MetadataType::CustomField, {"Account", "Setting__mdt"}},
        {MetadataType::CustomObject, {"Account"}},
        {MetadataType::CustomMetadataType, {"Setting__mdt"}},
        {MetadataType::ApexClass, {"Job", "Util"}},
    };
    EXPECT_EQ(to_component_selection(state->selection), expected); // the earlier Flow choice is replaced
    // The object catalogue and the ApexClass source, both listed because the state held no
    // listings before.
    EXPECT_EQ(state->component_lists.size(), 2U);
    EXPECT_FALSE(state->selection_incomplete);
    std::lock_guard lock(app->mutex);
    EXPECT_EQ(app->listed.size(), 2U); // the object catalogue once for three types
}

// The same fixture runs every case in turn, so each failure must leave the earlier Flow choice and
// flag behaviour as it found them.
TEST_F(ManifestImport, FailuresEndOnTheSelectionScreenWithTheirText) {
    // One byte past the limit.
    std::string too_large(kManifestSizeLimit + 1, ' ');
    struct Case {
        std::filesystem::path path;
        std::optional<AppError> listing_error;
        std::string message;
    };
    const Case cases[] = {
        {folder / "missing.xml", std::nullopt,
         "Could not read the manifest file: No such file or directory"},
        {fifo(), std::nullopt, "Could not read the manifest file: not a regular file"},
        {"/dev/zero", std::nullopt, "Could not read the manifest file: not a regular file"},
        {folder / std::string("listed.xml\0x", 12), std::nullopt,
         "Could not read the manifest file: path contains an interior NUL"},
        {write("large.xml", too_large), std::nullopt,
         "The manifest file is too large (limit 5 MB)."},
        {write("root.xml", "<Manifest/>"), std::nullopt,
         "Could not parse package.xml: root element must be Package"},
        {write("entity.xml", package("<types><name>&secret=x;</name></types>")), std::nullopt,
         "Could not parse package.xml: "},
        {write("listed.xml", package("<types><members>A</members><name>Flow</name></types>")),
         make_app_error(ErrorKind::Validation, "listing refused secret=abc"),
         "listing refused secret=\"[REDACTED]\""},
        {write("cli.xml", package("<types><members>A</members><name>Flow</name></types>")),
         make_app_error(ErrorKind::Prerequisite, "no sf"),
         "Salesforce CLI is unavailable or incompatible. Install or update Salesforce CLI, make "
         "sure sf is on the IDE PATH, then retry."},
    };
    for (const Case& c : cases) {
        app->error = c.listing_error;
        {
            StateLock state(*workflow);
            // Reset before each case, so seeing it set again shows the failed import left the
            // selection marked incomplete.
            state->selection_incomplete = false;
        }
        const SelectingScreen screen = import(c.path);
        ASSERT_TRUE(screen.error_message) << c.path;
        // Only a prefix is compared, as system and parser texts may add detail after it.
        EXPECT_TRUE(screen.error_message->starts_with(c.message)) << *screen.error_message;
        EXPECT_EQ(screen.import_result, std::nullopt);
        StateLock state(*workflow);
        EXPECT_TRUE(state->selection_incomplete) << c.path;
        EXPECT_EQ(state->selection, (NameSelection{{MetadataType::Flow, {"Old"}}}));
    }
}

// Covers both early refusals: no source chosen, and a screen other than the selection screen.
TEST_F(ManifestImport, WithoutASourceOrOffTheSelectionScreenNothingStarts) {
    const auto path = write("p.xml", package(""));
    {
        StateLock state(*workflow);
        state->source.reset();
    }
    EXPECT_EQ(workflow->import_manifest(path.string()), std::nullopt);
    {
        StateLock state(*workflow);
        const auto& screen = std::get<SelectingScreen>(state->snapshot->screen);
        EXPECT_EQ(screen.error_message, "Select a source org or git repository.");
        state->source = SideSelection{org("dev")};
        (void)publish_state(*state, make_snapshot(LoadingComponentsScreen{{}, *state->source, {}}));
    }
    // With the loading screen up, the request is refused and returns nullopt.
    EXPECT_EQ(workflow->import_manifest(path.string()), std::nullopt);
}

// The listing blocks until cancelled, so cancellation is seen in the middle of the body.
TEST_F(ManifestImport, CancellingWhileAListingRunsEndsTheImport) {
    app->hold_until_cancelled = true;
    const auto path =
        write("p.xml", package("<types><members>A</members><name>ApexClass</name></types>"));
    const std::optional<std::uint64_t> id = workflow->import_manifest(path.string());
    ASSERT_TRUE(id);
    // Waiting here guarantees the cancel arrives while the listing is running.
    app->entered.get_future().wait();
    EXPECT_TRUE(cancel_operation(workflow, id));
    settle();
    // The cancellation's own screen stays: the body's late failure changes nothing.
    StateLock state(*workflow);
    const ErrorScreen* screen = testing::as_error(state->snapshot);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->message, std::string(kOperationCancelledText));
    // The cancelled import changes neither the flag nor the earlier selection.
    EXPECT_TRUE(state->selection_incomplete);
    EXPECT_EQ(state->selection, (NameSelection{{MetadataType::Flow, {"Old"}}}));
}

TEST_F(ManifestImport, AnImportForASourceNoLongerChosenChangesNothingButEnds) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto path =
        write("p.xml", package("<types><members>Util</members><name>ApexClass</name></types>"));
    // The UI dispatcher is held before the import starts, so the source changes before the
    // completion runs however fast the body is.
    ASSERT_FALSE(ui->execute([released] { released.wait(); }).has_value());
    ASSERT_TRUE(workflow->import_manifest(path.string()));
    {
        StateLock state(*workflow);
        // Changed after the body started but before the completion can run, so the labels no
        // longer match and the import is dropped.
        state->source = SideSelection{org("other")};
    }
    release.set_value();
    settle();
    StateLock state(*workflow);
    EXPECT_EQ(state->snapshot->kind(), SnapshotKind::Selecting);
    // The operation still ended, though nothing was applied.
    EXPECT_EQ(state->running_kind, OperationKind::None);
    EXPECT_EQ(state->selection, (NameSelection{{MetadataType::Flow, {"Old"}}}));
    // The listings the body loaded are dropped along with the selection.
    EXPECT_TRUE(state->component_lists.empty());
}

} // namespace
} // namespace wrenfold
