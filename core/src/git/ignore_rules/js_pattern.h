// A JavaScript regular expression as the .forceignore matcher reads it: the tree of a line's
// expression (read as JavaScript reads a pattern without the unicode flag, with the web browsers'
// additions) and its classes, kept once for all the lines of a file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenfold::git::ignore_rules_detail {

constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();

struct Node {
    enum class Kind : std::uint8_t {
        Empty,
        Unit,
        Set,
        Begin,
        End,
        Boundary,
        NotBoundary,
        Alternatives,
        Sequence,
        Repeat,
        Look,
        Backreference
    };
    Kind kind = Kind::Empty;
    bool negative = false;
    char16_t unit = 0;
    std::uint32_t set = 0;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    // A capturing group's number (Alternatives; 0 for none), or the group a back-reference names.
    std::uint32_t group = 0;
    // Repeat: the groups its body holds, which each of its rounds clears.
    std::uint32_t first_group = 0;
    std::uint32_t group_count = 0;
    std::vector<Node> children;
};

using Ranges = std::vector<std::pair<char16_t, char16_t>>;

// Classes by their members, each kept once for all the rules of a file.
struct SetTable {
    // The units compared by, each class as ranges; matched by the unit the input is compared by.
    struct Set {
        std::vector<std::pair<char16_t, char16_t>> canonical;
        bool inverted = false;
        bool contains(char16_t c) const {
            const auto it = std::ranges::upper_bound(canonical, c, {},
                                                     [](const auto& range) { return range.first; });
            const bool in = it != canonical.begin() && c <= std::prev(it)->second;
            return in != inverted;
        }
    };
    std::vector<Set> sets;
    std::map<std::pair<Ranges, bool>, std::uint32_t> by_members;

    // The index of the class of `members` (`inverted`: all units but those), made at its first
    // use.
    std::uint32_t intern(Ranges members, bool inverted);
};

// A line's expression: its tree and the capturing groups it opens.
struct ParsedPattern {
    Node root;
    std::uint32_t groups = 0;
    bool backreference = false; // a back-reference names one of the groups
};

// Why a source gives no expression: JavaScript refuses it, or it nests more groups than this
// matcher follows (JavaScript reads it).
enum class PatternRefusal : std::uint8_t { Syntax, TooDeep };

std::expected<ParsedPattern, PatternRefusal> parse_js_pattern(std::u16string_view source,
                                                              SetTable& sets);

} // namespace wrenfold::git::ignore_rules_detail
