// Hashing of component keys for the hash maps that index rows and subjects by component (the
// permission subjects of a comparison, the rows of the permission transfers).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "metadata_types/metadata_type.h"

namespace wrenfold {

// The hash of a key given as its parts, for lookups by a name held elsewhere without a copy.
inline std::size_t component_key_hash(MetadataType type, std::string_view name) noexcept {
    const auto tag = (static_cast<std::size_t>(type.tag()) << 16) | type.payload();
    return std::hash<std::string_view>{}(name) ^ (tag * 0x9E3779B97F4A7C15ull);
}

struct ComponentKeyHash {
    std::size_t operator()(const ComponentKey& key) const noexcept {
        return component_key_hash(key.metadata_type, key.name);
    }
};

} // namespace wrenfold
