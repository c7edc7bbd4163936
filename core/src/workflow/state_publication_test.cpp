/*
 * Tests publication and delivery with the workflow harness. A Gate holds the UI worker so that
 * several publications queue before any delivery runs, and only the change that is still current
 * at delivery time reaches the listeners. Further tests cover racing publishers, operation
 * announcements, listener registration around a close, a stopped UI worker, and build_snapshot.
 */
#include "workflow/state_publication.h"

#include <thread>

#include "support/workflow_harness.h"
#include "workflow/operation_lifecycle.h"

namespace wrenfold {
namespace {

using testing::as_error;
using testing::Delivery;
using testing::Gate;
using testing::WorkflowHarness;

// Both deliveries queue. When "first" runs, the version has moved on, so only "second" is
// delivered.
TEST(StatePublication, OnlyTheNewestPendingChangeIsDelivered) {
    WorkflowHarness h;
    Gate gate;
    gate.hold(*h.ui);
    publish_snapshot(h.workflow, error_snapshot("first"));
    publish_snapshot(h.workflow, error_snapshot("second"));
    gate.release();
    h.settle();
    const auto deliveries = h.listener->deliveries();
    ASSERT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(as_error(deliveries[0].snapshot)->message, "second");
}

TEST(StatePublication, LoadingScreenReplacesTheAnnouncement) {
    WorkflowHarness h;
    Gate gate;
    gate.hold(*h.ui);
    // begin_operation announces the operation with a change that repeats the current snapshot. The
    // loading screen replaces that change, and the delivery keeps the operation's name and id.
    auto op = begin_operation(h.workflow, OperationKind::LoadOrgs, true, false);
    ASSERT_TRUE(op);
    publish_snapshot(h.workflow, make_snapshot(LoadingOrgsScreen{}));
    gate.release();
    h.settle();
    const auto deliveries = h.listener->deliveries();
    ASSERT_EQ(deliveries.size(), 1U);
    EXPECT_EQ(deliveries[0].operation_name, "loadOrgs");
    EXPECT_EQ(deliveries[0].operation_id, op->operation_id);
}

TEST(StatePublication, SameScreenRepublishedIsNotMistakenForTheOld) {
    // Identity and version are both checked: a change that carries the current snapshot but an
    // older version is stale.
    WorkflowHarness h;
    Gate gate;
    gate.hold(*h.ui);
    SharedSnapshot screen = error_snapshot("same");
    publish_snapshot(h.workflow, screen);
    publish_snapshot(h.workflow, screen);
    gate.release();
    h.settle();
    EXPECT_EQ(h.listener->deliveries().size(), 1U);
}

// Up to 800 publications race, and stale ones are dropped, so there may be fewer deliveries than
// publications.
TEST(StatePublication, RacingPublishersAreDeliveredInOrderAndOnce) {
    WorkflowHarness h;
    std::vector<std::uint64_t> readings; // one per delivery
    std::mutex readings_mutex;
    // The listener runs without the workflow lock: reading the state from it must not block.
    h.listener->on_call = [&] {
        const auto reading = get_state(*h.workflow);
        std::lock_guard lock(readings_mutex);
        readings.push_back(reading.operation_id);
    };
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> publishers;
    for (int t = 0; t < kThreads; ++t) {
        publishers.emplace_back([&h, t] {
            for (int i = 0; i < kEach; ++i) {
                publish_snapshot(h.workflow, error_snapshot(std::to_string(t * kEach + i)));
            }
        });
    }
    for (auto& thread : publishers) {
        thread.join();
    }
    h.settle();
    const auto deliveries = h.listener->deliveries();
    ASSERT_FALSE(deliveries.empty());
    // Each delivered snapshot appears once, and the last one is the state's.
    for (std::size_t i = 1; i < deliveries.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            ASSERT_NE(deliveries[i].snapshot, deliveries[j].snapshot);
        }
    }
    EXPECT_EQ(deliveries.back().snapshot, get_state(*h.workflow).snapshot);
    // Per publisher, the delivered screens keep their publication order.
    std::vector<int> last(kThreads, -1);
    // Each message encodes t * kEach + i. For example, "403" is publisher 2, index 3, and that
    // publisher's indices must rise across deliveries.
    for (const Delivery& d : deliveries) {
        const int n = std::stoi(as_error(d.snapshot)->message);
        EXPECT_GT(n % kEach, last[n / kEach]);
        last[n / kEach] = n % kEach;
    }
    // One state reading per listener call shows that reading the state from inside a listener
    // never deadlocked.
    EXPECT_EQ(readings.size(), deliveries.size());
}

// Flushing after each publication lets every delivery run while it is still current, so all 50
// arrive in order.
TEST(StatePublication, EveryChangeReachesTheListenerWhenTheDispatcherKeepsUp) {
    WorkflowHarness h;
    for (int i = 0; i < 50; ++i) {
        publish_snapshot(h.workflow, error_snapshot(std::to_string(i)));
        WorkflowHarness::flush(*h.ui);
    }
    const auto deliveries = h.listener->deliveries();
    ASSERT_EQ(deliveries.size(), 50U);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(as_error(deliveries[i].snapshot)->message, std::to_string(i));
    }
}

// A change carries the listeners copied when it was published, so the late listener misses
// "before". The queued change is dropped at delivery because the workflow is closed by then, and
// "dropped" never replaces the state.
TEST(StatePublication, ListenersRegisteredLaterOrAfterCloseHearNothingOld) {
    WorkflowHarness h;
    Gate gate;
    gate.hold(*h.ui);
    publish_snapshot(h.workflow, error_snapshot("before"));
    auto late = std::make_shared<testing::RecordingListener>();
    lock_state_listeners(*h.workflow, late);
    gate.release();
    h.settle();
    EXPECT_TRUE(late->deliveries().empty());
    EXPECT_EQ(h.listener->deliveries().size(), 1U);

    publish_snapshot(h.workflow, error_snapshot("after"));
    h.settle();
    EXPECT_EQ(late->deliveries().size(), 1U);

    Gate closing;
    closing.hold(*h.ui);
    publish_snapshot(h.workflow, error_snapshot("queued"));
    close_workflow(h.workflow);
    publish_snapshot(h.workflow, error_snapshot("dropped"));
    auto after_close = std::make_shared<testing::RecordingListener>();
    lock_state_listeners(*h.workflow, after_close);
    closing.release();
    h.settle();
    EXPECT_EQ(h.listener->deliveries().size(), 2U);
    EXPECT_EQ(as_error(get_state(*h.workflow).snapshot)->message, "queued");
    EXPECT_TRUE(after_close->deliveries().empty());
}

// The stopped UI worker refuses the post, but the state still holds the new snapshot.
TEST(StatePublication, RefusedDeliveryIsDropped) {
    WorkflowHarness h;
    stop_worker(*h.ui);
    publish_snapshot(h.workflow, error_snapshot("unseen"));
    EXPECT_TRUE(h.listener->deliveries().empty());
    EXPECT_EQ(as_error(get_state(*h.workflow).snapshot)->message, "unseen");
}

} // namespace
} // namespace wrenfold

namespace wrenfold {
namespace {

// One listing shared by three object types is filtered per type, so each type sees only its own
// entry. A type whose listing was never loaded, and a record kind, list nothing.
TEST(BuildSnapshot, SelectionScreenFromTheState) {
    WorkflowState state;
    state.orgs = {OrgSummary{"dev", "u@x", "00D1", std::nullopt, std::nullopt, std::nullopt,
                             OrgKind::NonScratch}};
    state.source = SideSelection{state.orgs[0]};
    state.record_field_status = RecordFieldStatus::Checking;
    state.component_lists[InventorySource::object_catalogue()] = {
        {"Account", "Account", ComponentOrigin::Plain},
        {"Rate__mdt", "Rate__mdt", ComponentOrigin::Plain},
        {"Alert__e", "Alert__e", ComponentOrigin::Plain}};

    struct Case {
        MetadataType type;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {MetadataType::CustomMetadataType, {"Rate__mdt"}},
        {MetadataType::PlatformEvent, {"Alert__e"}},
        {MetadataType::CustomObject, {"Account"}},
        {MetadataType::ApexClass, {}},      // its listing was never loaded
        {MetadataType::data_record(0), {}}, // record kinds list nothing here
    };
    for (const Case& c : cases) {
        state.current_type = c.type;
        const SharedSnapshot snapshot = build_snapshot(state, "pick one");
        const auto& screen = std::get<SelectingScreen>(snapshot->screen);
        std::vector<std::string> names;
        for (const ComponentSummary& component : screen.components) {
            names.push_back(component.api_name);
        }
        EXPECT_EQ(names, c.listed) << c.type.id();
        EXPECT_EQ(screen.current_type, c.type);
        EXPECT_EQ(screen.error_message, "pick one");
        EXPECT_EQ(screen.orgs, state.orgs);
        EXPECT_EQ(screen.source, state.source);
        EXPECT_FALSE(screen.target);
        EXPECT_EQ(screen.record_field_status, RecordFieldStatus::Checking);
        EXPECT_FALSE(screen.manifest); // nothing selected
    }
    // A non-empty selection becomes the screen's manifest.
    state.selection[MetadataType::ApexClass] = {"Util"};
    const SharedSnapshot with_selection = build_snapshot(state);
    EXPECT_EQ(std::get<SelectingScreen>(with_selection->screen).manifest, state.selection);
}

} // namespace
} // namespace wrenfold
