// The org side of a comparison's dependency expansion: for the components of one iteration it
// finds their record ids in the source org, asks the Tooling API what they depend on, resolves
// the referenced ids back to components and says which to select. The dependency query port of
// the application runs it once per iteration; a failure never fails the comparison.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "cli/cli_error.h"
#include "dependency/dependency_queries.h"
#include "dependency/dependency_types.h"
#include "metadata_types/metadata_type.h"
#include "model/cancel_check.h"

namespace wrenfold {

// A dependency query answer of exactly this many rows is taken as cut off by the server.
inline constexpr std::uint64_t kDependencyRowCap = 2000;
// Dependency query chunks that run at once.
inline constexpr std::size_t kDependencyWaveWidth = 4;
// Characters of a failure text the Disabled answer keeps.
inline constexpr std::size_t kDisabledReasonLimit = 2048;

// Selected with the discovery's outcome; Disabled when any call or answer failed (nothing
// found is kept); a cancellation is the only failure. `alias` is passed to `--target-org`
// unchanged and must not be blank. No CLI call for an empty component list.
std::expected<DependencyAutoSelection, CliError>
auto_select_dependencies(DependencyQueryContext& context, std::string_view alias,
                         std::span<const ComponentKey> components, const CancelCheck& cancel);

// The five query phases and the selection. Fails with the first failure the pool recorded, a
// cancellation included.
std::expected<DependencyOutcome, DependencyQueryError>
discover_org_dependencies(DependencyQueryContext& context, std::string_view alias,
                          std::span<const ComponentKey> components, const CancelCheck& cancel);

// "Dependency auto-selection is disabled: {}" with the failure text cleaned of secrets and cut
// to its first 2048 characters.
DependencyDisabled disabled_dependency_selection(std::string_view failure_text);

} // namespace wrenfold
