// Every catalogue reader against the fake `sf`: each hands its caller's time-out to the process it
// starts, runs with the gateway's environment and no other, and passes the runner's failures on
// unchanged.
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/field_listing.h"
#include "cli/metadata_listing.h"
#include "cli/object_catalogue.h"
#include "cli/object_describe.h"
#include "cli/org_catalogue.h"
#include "cli/record_listing.h"
#include "cli/rest_call.h"
#include "support/catalogue_fixture.h"

namespace wrenfold {
namespace {

using namespace std::chrono_literals;

// Pairs a reader's name, used in failure messages and test names, with a call that runs the reader
// on the given gateway, time-out and cancel check.
struct CliCataloguesReader {
    const char* name;
    // Runs the reader with the given time-out; returns the failure text, or "" on success.
    std::function<std::string(const CliGateway&, std::chrono::nanoseconds, const CancelCheck&)> run;
};

// Turns any reader's result into one string. Success gives "". A FieldListingError gives
// "cancelled" or its message. Every other error type gives its text(). The branch is chosen at
// compile time from the result's error type.
template <class Result> std::string cli_catalogues_failure_text(const Result& result) {
    if (result) {
        return "";
    }
    if constexpr (std::is_same_v<typename Result::error_type, FieldListingError>) {
        return result.error().cancelled() ? "cancelled" : result.error().message;
    } else {
        return result.error().text();
    }
}

// A static table of eleven readers, each called with fixed arguments and the alias "dev". The test
// parameter indexes it, so the Range(0, 11) below must match its size.
const std::vector<CliCataloguesReader>& cli_catalogues_readers() {
    static const std::vector<CliCataloguesReader> all{
        {"list_orgs",
         [](auto& g, auto t, auto& c) { return cli_catalogues_failure_text(list_orgs(g, t, c)); }},
        {"list_metadata_components",
         [](auto& g, auto t, auto& c) {
             return cli_catalogues_failure_text(
                 list_metadata_components(g, t, "ApexClass", "dev", c));
         }},
        {"list_standard_tabs",
         [](auto& g, auto t, auto& c) {
             return cli_catalogues_failure_text(list_standard_tabs(g, t, "dev", c));
         }},
        {"list_customizable_objects",
         [](auto& g, auto t, auto& c) {
             return cli_catalogues_failure_text(list_customizable_objects(g, t, "dev", c));
         }},
        {"query_org_info",
         [](auto& g, auto t, auto& c) {
             return cli_catalogues_failure_text(query_org_info(g, t, "dev", c));
         }},
        {"list_product_bundles",
         [](auto& g, auto t, auto& c) {
             return cli_catalogues_failure_text(list_product_bundles(g, t, "dev", c));
         }},
        {"list_constraint_models",
         [](auto& g, auto t, auto& c) {
             return cli_catalogues_failure_text(list_constraint_models(g, t, "dev", c));
         }},
        {"list_revenue_cloud_records",
         [](auto& g, auto t, auto& c) {
             return cli_catalogues_failure_text(
                 list_revenue_cloud_records(g, t, "dev", "SELECT Id FROM X", c));
         }},
        {"rest_get",
         [](auto& g, auto t, auto& c) {
             return cli_catalogues_failure_text(
                 rest_get(g, t, "dev", "/services/data/v65.0/limits", c));
         }},
        {"rest_post",
         [](auto& g, auto t, auto& c) {
             return cli_catalogues_failure_text(
                 rest_post(g, t, "dev", "/services/data/v65.0/sobjects/X", "{}", c));
         }},
        {"describe_sobject",
         [](auto& g, auto t, auto& c) {
             return cli_catalogues_failure_text(describe_sobject(g, t, "dev", "Product2", c));
         }},
    };
    return all;
}

class EveryReader : public testing::CatalogueFixture,
                    public ::testing::WithParamInterface<std::size_t> {};

TEST_P(EveryReader, EndsAtItsTimeOutWithTheRunnersFailure) {
    const CliCataloguesReader& reader = cli_catalogues_readers()[GetParam()];
    // The fake hangs, so the reader can end only through its 200 ms time-out. The runner's failure
    // text must come through with "timed out: true".
    sf.add_rule(Json{{"hang", true}});
    // Whether or not the fake got as far as logging the call, the run ends at the time-out.
    EXPECT_THAT(reader.run(gateway, 200ms, never),
                ::testing::MatchesRegex(
                    "Salesforce CLI returned no JSON \\(exit code [0-9]+, timed out: true\\)"))
        << reader.name;
}

TEST_P(EveryReader, RunsOnceWithTheGatewayEnvironmentOnly) {
    const CliCataloguesReader& reader = cli_catalogues_readers()[GetParam()];
    // A failing JSON answer with exit code 1, so each reader returns a non-empty failure after its
    // single call.
    sf.add_rule(
        Json{{"json", Json{{"status", 1}, {"name", "Failed"}, {"message", "no"}}}, {"exit", 1}});
    EXPECT_NE(reader.run(gateway, testing::kCatalogueTimeout, never), "") << reader.name;
    const auto calls = sf.calls();
    ASSERT_EQ(calls.size(), 1u) << reader.name;
    // REST calls go without --json (a CLI that refuses it on them is common).
    EXPECT_EQ(calls[0].argv.back(),
              std::string_view(reader.name).starts_with("rest_") ? "--include" : "--json");
    // The child sees exactly these three variables, and nothing of the test process's environment.
    EXPECT_EQ(calls[0].env,
              (std::map<std::string, std::string>{{"SF_DISABLE_AUTOUPDATE", "1"},
                                                  {"SF_DISABLE_TELEMETRY", "true"},
                                                  {"SF_SKIP_NEW_VERSION_CHECK", "true"}}))
        << reader.name;
}

// The cancel check answers true from the start. The reader must then return the runner's
// "cancelled before start" text, and the fake must log no call at all.
TEST_P(EveryReader, CancelledBeforeStartRunsNothing) {
    const CliCataloguesReader& reader = cli_catalogues_readers()[GetParam()];
    testing::CancelWhen cancelled([] { return true; });
    EXPECT_EQ(reader.run(gateway, testing::kCatalogueTimeout, cancelled),
              "Salesforce CLI command was cancelled before start")
        << reader.name;
    EXPECT_TRUE(sf.call_log_text().empty());
}

// Each instance is named after its reader, so a failure names the reader itself instead of an
// index.
INSTANTIATE_TEST_SUITE_P(CliCatalogues, EveryReader, ::testing::Range<std::size_t>(0, 11),
                         [](const auto& info) {
                             return std::string(cli_catalogues_readers()[info.param].name);
                         });

// The field listing is outside the table because its time-out is not passed through. A hanging
// call instead becomes the listing's own invalid-response message.
TEST(CliCatalogues, FieldListingTimeOutIsAnInvalidResponse) {
    testing::FakeSf sf;
    sf.add_rule(Json{{"hang", true}});
    CliGateway gateway(sf.program().string(), std::make_shared<ProcessRunner>(), nullptr, nullptr);
    NeverCancelled never;
    auto listing = list_object_fields(gateway, 200ms, "dev", {"Account"}, never);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().message,
              "Salesforce CLI returned an invalid object-field query response.");
}

} // namespace
} // namespace wrenfold
