// The .forceignore matcher's state machine: a line's expression written out as a program, and
// matched by a simulation of all its states at once, in time linear in the path (look-aheads
// aside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "git/ignore_rules/js_pattern.h"
#include "git/ignore_rules/js_text.h"

namespace wrenfold::git::ignore_rules_detail {

// Instructions one rule may take once its counted repeats are written out.
constexpr std::size_t kMaxRuleInstructions = 200000;

enum class Op : std::uint8_t {
    Unit,
    Set,
    Split,
    Jump,
    Match,
    Begin,
    End,
    Boundary,
    NotBoundary,
    Look
};

struct Inst {
    Op op = Op::Match;
    bool negative = false; // Look
    std::uint32_t a = 0;   // Unit: the unit compared by; Set: its index; Split/Jump: target;
                           // Look: its expression's first instruction
    std::uint32_t b = 0;   // Split: second target; Look: past its expression
};

// Appends the program of `root` to `code`; false when it has a back-reference, or would grow
// `code` past `limit` instructions.
bool emit_program(const Node& root, std::vector<Inst>& code, std::size_t limit);

// One path against the programs of `code`: its units as written (for word boundaries) and as
// compared.
struct Machine {
    const std::vector<Inst>& code;
    const std::vector<SetTable::Set>& sets;
    std::u16string_view raw;
    std::u16string_view canonical;

    bool word_at(std::size_t i) const { return i < raw.size() && is_word_unit(raw[i]); }

    // Whether the program [start, end) matches at `from` (anchored) or anywhere from it on;
    // `depth`: the look-aheads under way around this run.
    bool run(std::uint32_t start, std::uint32_t end, std::size_t from, bool anchored,
             std::size_t depth = 0) const;
};

} // namespace wrenfold::git::ignore_rules_detail
