/*
 * Checks the record_ports factories that turn record services into ports. Each port reports
 * progress and maps the service's failure into an AppError. The health, fix and transfer ports
 * also build a gateway at the request's API version. Services here are lambdas, so a test controls
 * their result and inspects what they receive. version_of reads the version from the CLI gateway
 * they are given. Events land whole in EventSink; the fixture's non-zero operation id lets them
 * through, while id 0 drops them.
 */
#include "assembly/record_ports.h"

#include <gtest/gtest.h>

#include "data/org_preparation_report.h"
#include "support/catalogue_fixture.h"

namespace wrenfold {
namespace {

// Keeps each event whole, to read the counters and the worded message too.
class EventSink final : public ProgressSink {
public:
    // Moves each event into the list, keeping its stage, detail, counters and message.
    void publish(ProgressEvent event) override { events.push_back(std::move(event)); }
    std::vector<ProgressEvent> events;
};

class RecordPortsTest : public testing::CatalogueFixture {
protected:
    RecordPortsTest() { progress->set_operation_id(4); }

    std::shared_ptr<EventSink> events = std::make_shared<EventSink>();
    SharedProgress progress = new_progress_reporter(events);
    // The context holds the reporter and a CLI gateway over the fake sf, from which the ports
    // build their versioned gateways.
    RecordPortContext context{progress,
                              std::make_shared<const CliGateway>(sf.program().string(),
                                                                 std::make_shared<ProcessRunner>(),
                                                                 nullptr, nullptr),
                              nullptr};

    // Returns "?" for any gateway that is not a CliRecordGateway, so a version comparison fails
    // visibly.
    static std::string version_of(const RecordGateway& gateway) {
        const auto* cli = dynamic_cast<const CliRecordGateway*>(&gateway);
        return cli != nullptr ? cli->api_version() : std::string("?");
    }
};

TEST_F(RecordPortsTest, TheTwoProgressFormsReportTheirStagesWithTheMessageAsSubject) {
    // The records callback takes only a subject; the health callback also takes current and total.
    records_progress_callback(progress)("Laptop Pro");
    health_progress_callback(progress)("price books of tgt", 3, 22);
    ASSERT_EQ(events->events.size(), 2u);
    const ProgressEvent& records = events->events[0];
    EXPECT_EQ(records.stage, ProgressStage::DeployingRecords);
    EXPECT_EQ(records.detail, std::optional<std::string>("Laptop Pro"));
    // The message ends with a single ellipsis character and carries no counters.
    EXPECT_EQ(records.message, "Transferring Laptop Pro records\u2026");
    EXPECT_EQ(records.current, std::nullopt);
    EXPECT_EQ(records.total, std::nullopt);
    const ProgressEvent& health = events->events[1];
    EXPECT_EQ(health.stage, ProgressStage::CheckingTargetHealth);
    EXPECT_EQ(health.detail, std::optional<std::string>("price books of tgt"));
    EXPECT_EQ(health.current, std::optional<std::uint32_t>(3));
    EXPECT_EQ(health.total, std::optional<std::uint32_t>(22));
    EXPECT_EQ(health.message, "Checking the target: price books of tgt (3 of 22)\u2026");

    // With operation id 0 the reporter drops events, and a health callback built from a null
    // reporter does nothing, so the count stays at 2.
    progress->set_operation_id(0);
    records_progress_callback(progress)("dropped");
    health_progress_callback(nullptr)("dropped", 1, 1);
    EXPECT_EQ(events->events.size(), 2u);
}

TEST_F(RecordPortsTest, ServiceFailuresBecomeTheCommonCancellationOrAnOperationText) {
    TargetHealthRequest request;
    request.api_version = "67.0";
    std::vector<std::string> versions;
    // Builds a health port around a service that records its gateway's version, reports one
    // counted step, and then fails with the given error.
    auto failing = [&](RecordGatewayError error) {
        return make_target_health_check_port(
            context,
            [&versions,
             error](const RecordGateway& gateway, const TargetHealthRequest&,
                    const CountedPortProgressCallback& report,
                    const CancelCheck&) -> std::expected<TargetHealthReport, RecordGatewayError> {
                versions.push_back(version_of(gateway));
                report("tags", 1, 2);
                return std::unexpected(error);
            });
    };
    // A gateway cancellation becomes the common cancelled_error.
    auto stopped = failing(RecordGatewayError::cancelled())(request, never);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), cancelled_error());
    auto failed =
        failing(RecordGatewayError::failed("No access to PricebookEntry."))(request, never);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), make_app_error(ErrorKind::Operation, "No access to PricebookEntry."));
    // Each call received a gateway at the request's 67.0.
    EXPECT_EQ(versions, (std::vector<std::string>{"67.0", "67.0"}));
    // One event per call, each from report("tags", 1, 2).
    ASSERT_EQ(events->events.size(), 2u);
    EXPECT_EQ(events->events[0].stage, ProgressStage::CheckingTargetHealth);

    auto checked = make_target_health_check_port(
        context,
        [](const RecordGateway&, const TargetHealthRequest&, const CountedPortProgressCallback&,
           const CancelCheck&) -> std::expected<TargetHealthReport, RecordGatewayError> {
            // On success the report passes through unchanged, dependents 5 included.
            return TargetHealthReport{{}, 5};
        })(request, never);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->dependents, 5u);
}

TEST_F(RecordPortsTest, ACancelledFixSaysHowFarItCame) {
    struct Case {
        FixCancelled failure;
        const char* second;
    };
    // In {3, 10, 2}, 3 of 10 records were deleted and 2 were in flight, which adds the clause
    // about the sent request. With 0 in flight, the sentence ends after the count.
    const Case cases[] = {
        {{3, 10, 2},
         "The target fix was cancelled after 3 of 10 records were deleted; a delete request for 2 "
         "more was already sent and may have been applied by the target."},
        {{3, 10, 0}, "The target fix was cancelled after 3 of 10 records were deleted."},
    };
    TargetHealthFixRequest request;
    request.api_version = "66.0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        auto fixed = make_target_health_fix_port(
            context,
            [&](const RecordGateway& gateway, const TargetHealthFixRequest&,
                const PortProgressCallback& report,
                const CancelCheck&) -> std::expected<TargetHealthFixOutcome, FixCancelled> {
                EXPECT_EQ(version_of(gateway), "66.0");
                report("PricebookEntry");
                return std::unexpected(c.failure);
            })(request, never);
        ASSERT_FALSE(fixed);
        EXPECT_EQ(fixed.error().kind, ErrorKind::Cancelled);
        // The error holds two messages: a fixed first line, then the sentence on how far the fix
        // got.
        EXPECT_EQ(fixed.error().messages,
                  (std::vector<std::string>{"Salesforce field workflow was cancelled", c.second}));
    }
    // Fix progress is a DeployingRecords event with the object name as its detail.
    EXPECT_EQ(events->events.at(0).stage, ProgressStage::DeployingRecords);
    EXPECT_EQ(events->events.at(0).detail, std::optional<std::string>("PricebookEntry"));
}

TEST_F(RecordPortsTest, TransferPortsPassTheReportsOnInOrderAndSayRequestsSentStayApplied) {
    // The order Zeta, Alpha, Mid is not sorted, so an equal result shows the reports are passed on
    // in the service's order.
    const std::vector<RecordTransferReport> reports{
        {"Zeta", true, {"created 2"}}, {"Alpha", false, {"refused"}}, {"Mid", true, {}}};
    RecordTransferRequest bundles;
    bundles.api_version = "67.0";
    ConstraintModelTransferRequest models;
    models.api_version = "65.0";
    std::vector<std::string> versions;
    std::optional<RecordGatewayError> failure;
    auto bundle_port = make_bundle_transfer_port(
        context,
        [&](const RecordGateway& gateway, const RecordTransferRequest&, const PortProgressCallback&,
            const CancelCheck&)
            -> std::expected<std::vector<RecordTransferReport>, RecordGatewayError> {
            versions.push_back(version_of(gateway));
            if (failure) {
                return std::unexpected(*failure);
            }
            return reports;
        });
    auto model_port = make_constraint_model_transfer_port(
        context,
        [&](const RecordGateway& gateway, const ConstraintModelTransferRequest&,
            const PortProgressCallback& report, const CancelCheck&)
            -> std::expected<std::vector<RecordTransferReport>, RecordGatewayError> {
            versions.push_back(version_of(gateway));
            // Only the model service reports, so the first event comes from the model port.
            report("LaptopRules");
            if (failure) {
                return std::unexpected(*failure);
            }
            return reports;
        });
    auto moved = bundle_port(bundles, never);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, reports);
    auto written = model_port(models, never);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, reports);
    // Each port's gateway takes its own request's version, 67.0 for bundles and 65.0 for models.
    EXPECT_EQ(versions, (std::vector<std::string>{"67.0", "65.0"}));
    EXPECT_EQ(events->events.at(0).stage, ProgressStage::DeployingRecords);
    EXPECT_EQ(events->events.at(0).detail, std::optional<std::string>("LaptopRules"));

    // A cancellation in either transfer becomes this Cancelled error, warning that requests
    // already sent stay applied.
    const AppError sent_stays{
        {"The transfer was cancelled; a request already sent is still applied by the target."},
        std::nullopt,
        ErrorKind::Cancelled};
    failure = RecordGatewayError::cancelled();
    EXPECT_EQ(bundle_port(bundles, never).error(), sent_stays);
    EXPECT_EQ(model_port(models, never).error(), sent_stays);
    failure = RecordGatewayError::failed("The target has no standard price book.");
    const AppError text =
        make_app_error(ErrorKind::Operation, "The target has no standard price book.");
    EXPECT_EQ(bundle_port(bundles, never).error(), text);
    EXPECT_EQ(model_port(models, never).error(), text);
}

// A stand-in gateway: the preparation ports only hand it on.
class IdlePreparationGateway final : public PreparationGateway {
public:
    // Every method answers with an empty or zero value, and report_stage ignores its events.
    std::expected<std::optional<SObjectDescription>, RestError>
    describe_object(std::string_view, std::string_view, const CancelCheck&) const override {
        return std::nullopt;
    }
    std::expected<std::uint32_t, RestError> count_records(std::string_view, std::string_view,
                                                          std::optional<std::string_view>,
                                                          const CancelCheck&) const override {
        return 0u;
    }
    std::expected<std::vector<std::string>, RestError>
    query_records(std::string_view, std::string_view, std::string_view,
                  const CancelCheck&) const override {
        return std::vector<std::string>{};
    }
    std::expected<std::optional<std::string>, RestError>
    list_profiles(std::string_view, const CancelCheck&) const override {
        return std::nullopt;
    }
    std::expected<void, std::string> deploy_key_field(std::string_view,
                                                      std::span<const std::string>,
                                                      const std::optional<std::string>&,
                                                      const CancelCheck&) const override {
        return {};
    }
    ExternalIdFillOutcome fill_external_ids(std::string_view, std::string_view, std::string_view,
                                            std::span<const std::string>,
                                            const CancelCheck&) const override {
        return {};
    }
    void report_stage(ProgressStage, std::optional<std::uint32_t>, std::optional<std::uint32_t>,
                      std::optional<std::string_view>) const override {}
};

TEST_F(RecordPortsTest, PreparationFailuresAreOperationTextsEvenTheCancellation) {
    auto shared = std::make_shared<const IdlePreparationGateway>();
    std::optional<std::string> failure;
    auto port = make_org_preparation_port(
        shared,
        [&](const PreparationGateway& gateway, std::string_view source, std::string_view target,
            const CancelCheck&)
            -> std::expected<std::shared_ptr<const OrgPreparationReport>, std::string> {
            // The port hands the service the very gateway object it was built with.
            EXPECT_EQ(&gateway, shared.get());
            if (failure) {
                return std::unexpected(*failure);
            }
            auto report = std::make_shared<OrgPreparationReport>();
            report->source_alias = std::string(source);
            report->target_alias = std::string(target);
            return report;
        });
    auto planned = port("src", "tgt", never);
    ASSERT_TRUE(planned);
    EXPECT_EQ((*planned)->target_alias, "tgt");
    // Even a cancellation text comes back as an Operation error, since the service fails with
    // plain text.
    for (const char* text : {"Preparing the orgs was cancelled.", "The survey failed."}) {
        failure = text;
        auto failed = port("src", "tgt", never);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), make_app_error(ErrorKind::Operation, text));
    }
}

} // namespace
} // namespace wrenfold
