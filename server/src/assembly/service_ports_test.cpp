#include "assembly/service_ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cli/process_runner.h"
#include "git/git_test_support.h"
#include "support/fake_sf.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

class StageSink final : public ProgressSink {
public:
    void publish(ProgressEvent event) override {
        std::lock_guard lock(mutex_);
        stages_.emplace_back(progress_stage_name(event.stage));
    }
    std::vector<std::string> stages() const {
        std::lock_guard lock(mutex_);
        return stages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> stages_;
};

std::shared_ptr<const CliGateway> unused_gateway() {
    return std::make_shared<const CliGateway>("sf", std::make_shared<ProcessRunner>(), nullptr,
                                              nullptr);
}

TEST(ServicePorts, DependencyQueryAndQuickDeployReportTheirStageAndNameTheAlias) {
    auto sink = std::make_shared<StageSink>();
    auto progress = new_progress_reporter(sink);
    progress->set_operation_id(1);
    const auto gateway = unused_gateway();
    std::chrono::nanoseconds seen_limit{};
    const DependencyQueryPort dependencies = make_dependency_query_port(
        progress, gateway,
        [&](const DependencyRequest& request, std::string_view, const std::vector<ComponentKey>&,
            const CancelCheck&) -> std::expected<DependencyAutoSelection, RestError> {
            seen_limit = request.time_limit;
            EXPECT_EQ(request.gateway, gateway);
            return std::unexpected(RestError::message("The dependency query failed."));
        });
    auto failed = dependencies("dev", {}, NeverCancelled{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(app_error_text(failed.error()), "The dependency query failed.");
    EXPECT_EQ(failed.error().detail, "dev");
    EXPECT_EQ(seen_limit, std::chrono::seconds(120));

    fs::path folder;
    const QuickDeployPort quick = make_quick_deploy_port(
        progress, gateway, "/work/space",
        [&](const CliGateway&, std::chrono::nanoseconds limit, std::string_view, std::string_view,
            const fs::path& working,
            const CancelCheck&) -> std::expected<QuickDeployAnswer, std::string> {
            seen_limit = limit;
            folder = working;
            return std::unexpected("Quick deploy failed: job expired.");
        });
    auto refused = quick("0Af000000000001", "prod", NeverCancelled{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Operation);
    EXPECT_EQ(app_error_text(refused.error()), "Quick deploy failed: job expired.");
    EXPECT_EQ(refused.error().detail, "prod");
    EXPECT_EQ(seen_limit, std::chrono::seconds(1860));
    EXPECT_EQ(folder, fs::path("/work/space"));
    EXPECT_EQ(sink->stages(),
              (std::vector<std::string>{"resolvingDependencyIds", "deployingPackage"}));
}

TEST(ServicePorts, CatalogueFailuresAreMappedLikeAdapterErrors) {
    const PermissionSetCatalogPort catalog = make_permission_set_catalog_port(
        unused_gateway(),
        [](const CliGateway&, std::chrono::nanoseconds, std::string_view, const CancelCheck&)
            -> std::expected<std::vector<PermissionSetEntry>, AdapterError::CatalogFailure> {
            return std::unexpected(AdapterError::CatalogFailure{true, ""});
        });
    auto cancelled = catalog("dev", NeverCancelled{});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
}

} // namespace
} // namespace wrenfold
