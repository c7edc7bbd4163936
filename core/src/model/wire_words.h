// The words an enum is written as on the wire and in stored files, one table per enum indexed by
// the enum's value, so that writing a value and reading it back use the same words.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "abort.h"

namespace wrenfold {

// `N` is the enum's count of values; a table with another count of words does not compile.
template <class Enum, std::size_t N> struct WireWords {
    std::array<std::string_view, N> words; // indexed by the enum's value

    template <class... Words>
    requires(sizeof...(Words) == N) constexpr explicit WireWords(Words... given)
        : words{std::string_view(given)...} {}

    // A value outside the enum's range is a programming fault.
    constexpr std::string_view word(Enum value) const {
        const auto index = static_cast<std::size_t>(value);
        if (index >= N) {
            abort_invariant("enum value without a wire word");
        }
        return words[index];
    }

    // The value whose word `matches` accepts first, or none.
    template <class Matches> constexpr std::optional<Enum> find(Matches matches) const {
        for (std::size_t index = 0; index < N; ++index) {
            if (matches(words[index])) {
                return static_cast<Enum>(index);
            }
        }
        return std::nullopt;
    }

    // The value written exactly as `text` (case and blanks count), or none.
    constexpr std::optional<Enum> parse(std::string_view text) const {
        return find([text](std::string_view word) { return word == text; });
    }
};

} // namespace wrenfold
