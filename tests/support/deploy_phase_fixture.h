// Fixtures of the deploy phase tests: comparison sessions over org or repository sides, rows with
// their source documents, a cancel check that can be switched on after a number of questions,
// and a sanitiser that marks every text it cleaned.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_ports.h"
#include "app/comparison/comparison_session.h"
#include "workflow/cancel_check.h"

namespace wrenfold::testing {

inline SideSelection org_side(std::string alias, std::string username = "",
                              std::string org_id = "") {
    OrgSummary entry;
    entry.alias = std::move(alias);
    entry.username = std::move(username);
    entry.org_id = std::move(org_id);
    return SideSelection{std::move(entry)};
}

inline SideSelection repository_side(std::string path, std::string branch = "main") {
    RepositoryEndpoint endpoint;
    endpoint.path = std::move(path);
    endpoint.branch.name = std::move(branch);
    return SideSelection{std::move(endpoint)};
}

// A comparison of the org "src" (src@example.com, 00D000000000001AAA) with the org "tgt"
// (tgt@example.com, 00D000000000002AAA) at API version 62.0.
inline std::shared_ptr<ComparisonSession> org_comparison() {
    auto session = std::make_shared<ComparisonSession>(1, nullptr);
    session->source = org_side("src", "src@example.com", "00D000000000001AAA");
    session->target = org_side("tgt", "tgt@example.com", "00D000000000002AAA");
    session->source_username = "src@example.com";
    session->target_username = "tgt@example.com";
    session->source_org_id = "00D000000000001AAA";
    session->target_org_id = "00D000000000002AAA";
    session->api_version = "62.0";
    return session;
}

inline std::shared_ptr<ComparisonSession> org_to_repository_comparison() {
    auto session = org_comparison();
    session->target = repository_side("/repos/target", "deploy");
    session->target_username.clear();
    session->target_org_id.clear();
    return session;
}

inline ComparisonRow deploy_row(MetadataType type, std::string name, std::string text = {},
                                RowChange change = RowChange::Update,
                                DeployScope scope = DeployScope::Full) {
    ComponentDocument document;
    document.name = std::move(name);
    document.metadata_type = type;
    document.text = std::move(text);
    ComparisonRow row;
    row.component = RowDocument(std::move(document));
    row.change = change;
    row.scope = scope;
    row.deployable = true;
    return row;
}

// Reports cancellation from the `after`-th question on (0: always; none: never).
class CountingCancel final : public CancelCheck {
public:
    explicit CountingCancel(std::size_t after = static_cast<std::size_t>(-1)) : after_(after) {}
    bool is_cancelled() const override { return asked_++ >= after_; }
    std::size_t asked() const { return asked_; }
    void cancel_from_now() { after_ = asked_; }

private:
    std::size_t after_;
    mutable std::size_t asked_ = 0;
};

// Wraps every text in "<" and ">" so a test sees which texts went through the sanitiser.
inline TextSanitizerPort marking_sanitizer() {
    return [](std::string_view text) { return "<" + std::string(text) + ">"; };
}

} // namespace wrenfold::testing
