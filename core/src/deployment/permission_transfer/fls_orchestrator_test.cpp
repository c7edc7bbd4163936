/*
 * Unit tests for orchestrate_permission_deploy, driven by a scripted deployer. OrchestratedBatches
 * answers each batch through a test function keyed by the concatenated container names and records
 * those names. Each test can therefore assert both the exact sequence of batches sent and the
 * outcome per container. Single-letter set names keep these strings readable, for example "ABCD".
 * OrchestrationCancel lets a test turn cancellation on partway through a run.
 */
#include "deployment/permission_transfer/fls_orchestrator.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "abort.h"

namespace wrenfold {
namespace {

// Each document is a permission set whose name is both its api name and its label, with fixed text
// and no changes. Only the container matters to the orchestrator.
PackagedPermissionDocument orchestrated_set(std::string name) {
    return PackagedPermissionDocument{
        ContainerChoice{PermissionContainerKind::PermissionSet, name}, name, "<doc/>", {}};
}

// Answers each batch with `answer` and records the batches as strings of their names.
class OrchestratedBatches final : public PermissionBatchDeployer {
public:
    // Each test sets answer. after is optional and runs once the answer is formed, so a cancel it
    // sets is seen only at the orchestrator's next check.
    std::function<DeployAnswer(const std::string& names)> answer;
    std::function<void(const std::string& names)> after;
    std::vector<std::string> batches;

    DeployAnswer deploy_permission_batch(std::span<const PackagedPermissionDocument> batch,
                                         std::string_view, const CancelCheck&) override {
        // Names are joined without separators, so the tests rely on single-letter or fixed-width
        // names.
        std::string names;
        for (const PackagedPermissionDocument& document : batch) {
            names += document.container.api_name;
        }
        batches.push_back(names);
        DeployAnswer result = answer(names);
        if (after) {
            after(names);
        }
        return result;
    }
};

DeployAnswer orchestration_deployed() {
    return DeployResult{DeployResult::Succeeded{}};
}

// The target refuses `failing` whenever it is in the batch, naming it.
DeployAnswer orchestration_refuse_if_in(const std::string& names, char failing) {
    if (names.find(failing) == std::string::npos) {
        return orchestration_deployed();
    }
    return DeployResult{DeployResult::ComponentsFailed{
        {ComponentFailure{"PermissionSet", std::string(1, failing), "no such field"}},
        "1 component failed",
        false}};
}

class OrchestrationCancel final : public CancelCheck {
public:
    bool cancelled = false;
    bool is_cancelled() const override { return cancelled; }
};

// Map order is container order. With only permission sets that is name order, so the list reads A,
// B, C and so on.
std::vector<std::pair<std::string, PermissionBatchOutcome>>
orchestration_outcomes(const std::map<ContainerChoice, PermissionBatchOutcome>& outcomes) {
    std::vector<std::pair<std::string, PermissionBatchOutcome>> list;
    for (const auto& [container, outcome] : outcomes) {
        list.emplace_back(container.api_name, outcome);
    }
    return list;
}

const PermissionBatchOutcome kOrchestrationDeployed{PermissionBatchStatus::Succeeded,
                                                    std::string(kPermissionDeployedText)};

// One succeeding document takes a single batch.
TEST(PermissionDeployOrchestration, OneGoodItemTakesOneDeploy) {
    OrchestratedBatches batches;
    batches.answer = [](const std::string&) { return orchestration_deployed(); };
    const std::vector documents{orchestrated_set("A")};
    const auto outcomes =
        orchestrate_permission_deploy(batches, documents, "target", NeverCancelled{});
    EXPECT_EQ(batches.batches, (std::vector<std::string>{"A"}));
    EXPECT_EQ(orchestration_outcomes(outcomes),
              (std::vector<std::pair<std::string, PermissionBatchOutcome>>{
                  {"A", kOrchestrationDeployed}}));
}

// ABCD fails on C and splits into AB and CD. AB succeeds, while CD fails and splits into C and D.
// C alone fails with its row's message, and D succeeds.
TEST(PermissionDeployOrchestration, AFailingItemIsNarrowedDownByHalves) {
    OrchestratedBatches batches;
    batches.answer = [](const std::string& names) {
        return orchestration_refuse_if_in(names, 'C');
    };
    // Given out of order: the batches go sorted.
    const std::vector documents{orchestrated_set("D"), orchestrated_set("B"), orchestrated_set("C"),
                                orchestrated_set("A")};
    const auto outcomes =
        orchestrate_permission_deploy(batches, documents, "target", NeverCancelled{});
    EXPECT_EQ(batches.batches, (std::vector<std::string>{"ABCD", "AB", "CD", "C", "D"}));
    EXPECT_EQ(orchestration_outcomes(outcomes),
              (std::vector<std::pair<std::string, PermissionBatchOutcome>>{
                  {"A", kOrchestrationDeployed},
                  {"B", kOrchestrationDeployed},
                  {"C", {PermissionBatchStatus::Failed, "no such field"}},
                  {"D", kOrchestrationDeployed}}));
}

TEST(PermissionDeployOrchestration, DeploysStayWithinTwiceTheHalvingsForOneBadItem) {
    // The counts include 1, powers of two and uneven sizes, so both equal and unequal splits are
    // covered.
    for (const int count : {1, 2, 3, 5, 8, 13, 64, 100}) {
        std::vector<PackagedPermissionDocument> documents;
        for (int i = 0; i < count; ++i) {
            // Zero-padded names sort in numeric order, so the last document stays last after
            // sorting. Because each name begins with the only S, a substring match for bad always
            // lands on a whole name.
            documents.push_back(orchestrated_set(fmt::format("S{:03}", i)));
        }
        // The last item is bad: the deepest narrowing.
        const std::string bad = documents.back().container.api_name;
        OrchestratedBatches batches;
        batches.answer = [&](const std::string& names) {
            if (names.find(bad) == std::string::npos) {
                return orchestration_deployed();
            }
            return DeployAnswer(DeployResult{DeployResult::ComponentsFailed{
                {ComponentFailure{"PermissionSet", bad, "bad"}}, "failed", false}});
        };
        orchestrate_permission_deploy(batches, documents, "target", NeverCancelled{});
        int halvings = 0;
        // halvings is the ceiling of log2(count). For 100 it is 7, since 64 < 100 <= 128, which
        // bounds the deploys at 15: one full batch plus two halves per level.
        while ((1 << halvings) < count) {
            ++halvings;
        }
        EXPECT_LE(static_cast<int>(batches.batches.size()), 2 * halvings + 1) << count;

        // With no bad item, the same documents go in a single deploy.
        OrchestratedBatches good;
        good.answer = [](const std::string&) { return orchestration_deployed(); };
        orchestrate_permission_deploy(good, documents, "target", NeverCancelled{});
        EXPECT_EQ(good.batches.size(), 1u) << count;
    }
}

TEST(PermissionDeployOrchestration, FatalFailuresStopEverything) {
    const std::vector documents{orchestrated_set("A"), orchestrated_set("B"), orchestrated_set("C"),
                                orchestrated_set("D"), orchestrated_set("E")};
    {
        // The first deploy fails for no component: all items carry its text, none is left.
        OrchestratedBatches batches;
        // A gateway error with no cancel is fatal, so the first and only batch carries its message
        // for all five documents.
        batches.answer = [](const std::string&) {
            return DeployAnswer(std::unexpected(DeployGatewayError{"sf could not run"}));
        };
        const auto outcomes =
            orchestrate_permission_deploy(batches, documents, "target", NeverCancelled{});
        EXPECT_EQ(batches.batches.size(), 1u);
        for (const auto& [name, outcome] : orchestration_outcomes(outcomes)) {
            EXPECT_EQ(outcome,
                      (PermissionBatchOutcome{PermissionBatchStatus::Failed, "sf could not run"}))
                << name;
        }
    }
    {
        // ABCD splits; AB goes through; CD is rejected without rows; nothing more is tried.
        const std::vector four(documents.begin(), documents.end() - 1);
        // Rejected is neither a success nor a component failure, so CD fails as a whole and the
        // run stops. Nothing is left untried, since AB and CD cover all four documents.
        OrchestratedBatches batches;
        batches.answer = [](const std::string& names) -> DeployAnswer {
            if (names == "ABCD") {
                return orchestration_refuse_if_in(names, 'C');
            }
            if (names == "CD") {
                return DeployResult{DeployResult::Rejected{"Deploy rejected.", {}}};
            }
            return orchestration_deployed();
        };
        const auto outcomes =
            orchestrate_permission_deploy(batches, four, "target", NeverCancelled{});
        EXPECT_EQ(batches.batches, (std::vector<std::string>{"ABCD", "AB", "CD"}));
        const PermissionBatchOutcome rejected{PermissionBatchStatus::Failed, "Deploy rejected."};
        EXPECT_EQ(orchestration_outcomes(outcomes),
                  (std::vector<std::pair<std::string, PermissionBatchOutcome>>{
                      {"A", kOrchestrationDeployed},
                      {"B", kOrchestrationDeployed},
                      {"C", rejected},
                      {"D", rejected}}));
    }
}

// With A set to fail, ABCD and AB fail, A fails alone and B succeeds. The after hook then cancels,
// so CD is marked as cancelled before it starts and is never sent.
TEST(PermissionDeployOrchestration, ACancellationBeforeTheSecondHalfLeavesItUntried) {
    const std::vector documents{orchestrated_set("A"), orchestrated_set("B"), orchestrated_set("C"),
                                orchestrated_set("D")};
    OrchestrationCancel cancel;
    OrchestratedBatches batches;
    batches.answer = [](const std::string& names) {
        return orchestration_refuse_if_in(names, 'A');
    };
    // The cancel is set after B's answer, so the orchestrator sees it at the check before CD.
    batches.after = [&](const std::string& names) { cancel.cancelled = names == "B"; };
    const auto outcomes = orchestrate_permission_deploy(batches, documents, "target", cancel);
    EXPECT_EQ(batches.batches, (std::vector<std::string>{"ABCD", "AB", "A", "B"}));
    const PermissionBatchOutcome untried{PermissionBatchStatus::NotAttempted,
                                         std::string(kPermissionCancelledBeforeBatchText)};
    EXPECT_EQ(orchestration_outcomes(outcomes),
              (std::vector<std::pair<std::string, PermissionBatchOutcome>>{
                  {"A", {PermissionBatchStatus::Failed, "no such field"}},
                  {"B", kOrchestrationDeployed},
                  {"C", untried},
                  {"D", untried}}));
}

// A batch the cancel cuts off is no failure: it is not attempted as far as the run knows, and
// nothing after it is tried. Once the deployer had handed it to `sf` the org may still deploy it;
// cut off before that, nothing of it was sent. The deployer's answer says which, whatever its
// text.
TEST(PermissionDeployOrchestration, ABatchCutOffByTheCancelIsNotAttempted) {
    const std::vector documents{orchestrated_set("A"), orchestrated_set("B"), orchestrated_set("C"),
                                orchestrated_set("D"), orchestrated_set("E")};
    const PermissionBatchOutcome before{PermissionBatchStatus::NotAttempted,
                                        std::string(kPermissionCancelledBeforeBatchText)};
    const PermissionBatchOutcome sent{PermissionBatchStatus::NotAttempted,
                                      std::string(kPermissionBatchCutOffText)};
    // Each case pairs the error that batch C returns with the outcome expected for C.
    struct Case {
        DeployGatewayError cut_off_by; // the error the cut-off batch C answers with
        PermissionBatchOutcome cut_off;
    };
    // The first two cases share a message and differ only in cut_off_by_cancel. The third uses the
    // cancelled-text constant with the flag false, which shows that the flag, not the message,
    // chooses the text.
    for (const Case& c : {Case{{"Salesforce metadata deployment was cancelled.", true}, sent},
                          Case{{"Salesforce metadata deployment was cancelled.", false}, before},
                          Case{{std::string(kPermissionDeployCancelledText), false}, before}}) {
        SCOPED_TRACE(fmt::format("{} {}", c.cut_off_by.message, c.cut_off_by.cut_off_by_cancel));
        OrchestrationCancel cancel;
        OrchestratedBatches batches;
        // Five items split into AB and CDE. CDE fails on C and splits into C and DE. C's deploy
        // cancels the run, so DE is never sent.
        batches.answer = [&](const std::string& names) -> DeployAnswer {
            if (names == "ABCDE" || names == "CDE") {
                return orchestration_refuse_if_in(names, 'C');
            }
            if (names == "C") {
                // Setting the cancel before returning the error makes the orchestrator treat it as
                // a cancellation rather than a fatal failure.
                cancel.cancelled = true;
                return std::unexpected(c.cut_off_by);
            }
            return orchestration_deployed();
        };
        const auto outcomes = orchestrate_permission_deploy(batches, documents, "target", cancel);
        EXPECT_EQ(batches.batches, (std::vector<std::string>{"ABCDE", "AB", "CDE", "C"}));
        EXPECT_EQ(orchestration_outcomes(outcomes),
                  (std::vector<std::pair<std::string, PermissionBatchOutcome>>{
                      {"A", kOrchestrationDeployed},
                      {"B", kOrchestrationDeployed},
                      {"C", c.cut_off},
                      {"D", before},
                      {"E", before}}));
    }
}

// The only failure row names a Profile A, which does not match the permission set A, so the
// answer's summary becomes the message.
TEST(PermissionDeployOrchestration, ASingleItemFailureNamingOthersCarriesTheSummary) {
    OrchestratedBatches batches;
    batches.answer = [](const std::string&) {
        return DeployAnswer(DeployResult{DeployResult::ComponentsFailed{
            {ComponentFailure{"Profile", "A", "a profile, not the set"}}, "summary", true}});
    };
    const std::vector documents{orchestrated_set("A")};
    const auto outcomes =
        orchestrate_permission_deploy(batches, documents, "target", NeverCancelled{});
    EXPECT_EQ(outcomes.begin()->second,
              (PermissionBatchOutcome{PermissionBatchStatus::Failed, "summary"}));
}

// Duplicate containers and a blank alias each throw Abort before any batch is recorded. An empty
// document list returns no outcomes without deploying.
TEST(PermissionDeployOrchestration, BrokenPreconditionsAbortBeforeAnyDeploy) {
    OrchestratedBatches batches;
    batches.answer = [](const std::string&) { return orchestration_deployed(); };
    const std::vector twice{orchestrated_set("A"), orchestrated_set("A")};
    EXPECT_THROW(orchestrate_permission_deploy(batches, twice, "target", NeverCancelled{}), Abort);
    const std::vector one{orchestrated_set("A")};
    EXPECT_THROW(orchestrate_permission_deploy(batches, one, " ", NeverCancelled{}), Abort);
    EXPECT_TRUE(batches.batches.empty());
    EXPECT_TRUE(orchestrate_permission_deploy(batches, {}, "target", NeverCancelled{}).empty());
}

} // namespace
} // namespace wrenfold
