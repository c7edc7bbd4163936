// A comparison side as the client names it in "workflow/selectSource" and "workflow/selectTarget":
// an org by its alias, or a git repository with the branch to use. The request readers build
// these; the workflow stores a git side unchanged and uses only the alias of an org side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace wrenfold {

enum class BranchKind : std::uint8_t { Local = 0, Remote = 1 };

// The branch of a git side; every git endpoint carries one.
struct BranchSelection {
    std::string name; // never empty
    BranchKind kind = BranchKind::Local;
    std::string remote = "origin"; // read for a remote branch only
    bool is_current = false;
    bool create = false;
    std::optional<std::string> base;

    bool operator==(const BranchSelection&) const = default;
};

struct RepositoryEndpoint {
    std::string path; // never empty; already normalised by the reader
    BranchSelection branch;

    bool operator==(const RepositoryEndpoint&) const = default;
};

struct OrgEndpoint {
    std::string alias;
    std::optional<std::string> instance_url; // given only when an alias is being created

    bool operator==(const OrgEndpoint&) const = default;
};

struct WorkflowEndpoint {
    std::variant<OrgEndpoint, RepositoryEndpoint> side;

    static WorkflowEndpoint org(std::string alias,
                                std::optional<std::string> instance_url = std::nullopt) {
        return WorkflowEndpoint{OrgEndpoint{std::move(alias), std::move(instance_url)}};
    }
    static WorkflowEndpoint git(RepositoryEndpoint repository) {
        return WorkflowEndpoint{std::move(repository)};
    }

    bool is_org() const { return std::holds_alternative<OrgEndpoint>(side); }
    bool is_git() const { return std::holds_alternative<RepositoryEndpoint>(side); }
    // Only valid for the matching kind.
    const OrgEndpoint& as_org() const { return std::get<OrgEndpoint>(side); }
    const RepositoryEndpoint& as_git() const { return std::get<RepositoryEndpoint>(side); }

    bool operator==(const WorkflowEndpoint&) const = default;
};

// An org side's alias unchanged; a git side as "{repository folder name}@{branch}".
std::string endpoint_label(const WorkflowEndpoint& endpoint);

} // namespace wrenfold
