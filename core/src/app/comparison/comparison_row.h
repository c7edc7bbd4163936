// One compared component as the comparison produces it and the review screen, the component
// paths, the permission rules and the deploy counts read it. The comparison builds these rows;
// everyone else only reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metadata_types/metadata_type.h"

namespace wrenfold {

enum class RowChange : std::uint8_t { Add = 0, Update = 1, NoChange = 2 };

// What a deployment of the row carries.
enum class DeployScope : std::uint8_t {
    Full = 0,
    TrackingOnly = 1,
    PermissionsOnly = 2,
    Records = 3,
};

struct AttributeDifference {
    std::string display_name;
    std::optional<std::string> source_value;
    std::optional<std::string> target_value;

    bool operator==(const AttributeDifference&) const = default;
};

// Bundle files that differ between the sides; only kept when one count is not zero.
struct FileChangeCounts {
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    std::uint64_t changed = 0;

    bool operator==(const FileChangeCounts&) const = default;
};

// A reference of a component that the dependency discovery could not resolve to a component.
struct UnresolvedDependency {
    std::string reference;
    std::string message;

    bool operator==(const UnresolvedDependency&) const = default;
};

// Never carries a `DataRecord` type.
struct ComparisonRow {
    ComponentKey key;
    RowChange change = RowChange::NoChange;
    bool deployable = false;
    DeployScope scope = DeployScope::Full;
    std::optional<std::string> block_reason; // the verdict text of a row that is not deployable
    bool body_changed = false;
    bool edited = false;
    std::vector<AttributeDifference> attribute_differences;
    // The component whose dependency pulled this row in; none for rows the user selected.
    std::optional<std::string> required_by;
    // Types compared by their whole document text: that text differs.
    bool definition_changed = false;
    std::optional<FileChangeCounts> file_changes;

    bool operator==(const ComparisonRow&) const = default;
};

} // namespace wrenfold
