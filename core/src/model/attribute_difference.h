// What differs between the source and the target document of one component, as a comparison row
// shows it: a compared property's two values, and the counts of changed bundle files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wrenfold {

// One compared property whose values differ; an absent value means the element is missing on
// that side.
struct AttributeDifference {
    std::string display_name;
    std::optional<std::string> target_value;
    std::optional<std::string> source_value;
    friend bool operator==(const AttributeDifference&, const AttributeDifference&) = default;
};

// Bundle files added, removed and changed from the target to the source.
struct FileChangeCounts {
    std::uint64_t added = 0;
    std::uint64_t removed = 0;
    std::uint64_t changed = 0;
    friend bool operator==(const FileChangeCounts&, const FileChangeCounts&) = default;
};

} // namespace wrenfold
