// A chosen side of a comparison as the workflow state keeps it: for an org, the catalogue entry
// (with the alias the request named); for git, the repository endpoint as the request gave it.
#pragma once

#include <variant>

#include "model/org_summary.h"
#include "model/workflow_endpoint.h"

namespace wrenfold {

struct SideSelection {
    std::variant<OrgSummary, RepositoryEndpoint> side;

    bool is_org() const { return std::holds_alternative<OrgSummary>(side); }
    bool is_git() const { return std::holds_alternative<RepositoryEndpoint>(side); }
    const OrgSummary& as_org() const { return std::get<OrgSummary>(side); }
    const RepositoryEndpoint& as_git() const { return std::get<RepositoryEndpoint>(side); }

    bool operator==(const SideSelection&) const = default;
};

} // namespace wrenfold
