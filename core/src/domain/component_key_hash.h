// Hashing of component keys for the hash maps that index rows and subjects by component (the
// permission subjects of a comparison, the rows of the permission transfers).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "metadata_types/metadata_type.h"

namespace wrenfold {

struct ComponentKeyHash {
    std::size_t operator()(const ComponentKey& key) const noexcept {
        const auto type =
            (static_cast<std::size_t>(key.metadata_type.tag()) << 16) | key.metadata_type.payload();
        return std::hash<std::string_view>{}(key.name) ^ (type * 0x9E3779B97F4A7C15ull);
    }
};

} // namespace wrenfold
