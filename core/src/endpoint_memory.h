// The remembered source and target of the last comparison, so that a new panel starts with the
// same orgs. The workflow loads it after the first org list and saves it when a side changes;
// "last-endpoints.json" in the per-user data folder holds it between runs. Also the two rules by
// which an org chosen earlier is found again in a freshly loaded org list.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/catalogs.h"

namespace wrenfold {

struct RememberedEndpoints {
    std::optional<std::string> source_alias;
    std::optional<std::string> target_alias;

    bool operator==(const RememberedEndpoints&) const = default;
};

class EndpointMemory {
public:
    virtual ~EndpointMemory() = default;
    virtual RememberedEndpoints load() = 0;
    // A failure is reported as false; callers do not act on it.
    virtual bool save(const RememberedEndpoints& endpoints) = 0;
};

// Remembers nothing: load gives neither side and save succeeds.
class NoEndpointMemory final : public EndpointMemory {
public:
    RememberedEndpoints load() override { return {}; }
    bool save(const RememberedEndpoints&) override { return true; }
};

inline constexpr std::string_view kLastEndpointsFileName = "last-endpoints.json";

// The memory kept in "last-endpoints.json" of the per-user data folder (none: nothing is kept).
// Any fault while reading means nothing is remembered; the file is replaced atomically and the
// folder created owner-only on the first save.
class FileEndpointMemory final : public EndpointMemory {
public:
    explicit FileEndpointMemory(std::optional<std::filesystem::path> data_dir)
        : data_dir_(std::move(data_dir)) {}
    RememberedEndpoints load() override;
    bool save(const RememberedEndpoints& endpoints) override;

private:
    std::optional<std::filesystem::path> data_dir_;
};

// The file's two directions: compact JSON {"v":1,"source":…,"target":…} and a line feed.
std::optional<RememberedEndpoints> parse_last_endpoints(std::string_view text);
std::string write_last_endpoints(const RememberedEndpoints& endpoints);

// A copy of the one entry whose alias equals `alias` byte for byte; none when no entry or more
// than one has it.
std::optional<OrgSummary> find_single_org_by_alias(std::span<const OrgSummary> orgs,
                                                   std::string_view alias);

// The index of the next entry at or after `from` with the selected entry's alias (byte for byte)
// and its username and org id (ASCII case ignored); none when there is no further one.
std::optional<std::size_t> find_matching_org(std::span<const OrgSummary> orgs,
                                             const OrgSummary& selected, std::size_t from = 0);

// The side kept across a reload: the new entry when exactly one matches, else none.
std::optional<OrgSummary> rematch_org(std::span<const OrgSummary> orgs, const OrgSummary& selected);

} // namespace wrenfold
