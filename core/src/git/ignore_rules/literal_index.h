// The .forceignore matcher's index of lines: each line keyed by the rarest run of units every
// match of it holds, and one pass of an automaton over a path finding every run it holds, so that
// a path is tried only against the lines whose runs it holds, whatever the length of the file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/ignore_rules/js_pattern.h"

namespace wrenfold::git::ignore_rules_detail {

class LiteralIndex {
public:
    // A run of units found in a path: the place past its last unit, and which run.
    struct Occurrence {
        std::uint32_t end = 0;
        std::uint32_t literal = 0;
    };

    // Indexes the next rule (rules are added in their order) by its expression.
    void add(const Node& root);

    // Once the last rule is added: keys each rule and makes the automaton.
    void build();

    // Where the runs of the rules occur in a path whose units are compared by `canonical`, by
    // their end.
    std::vector<Occurrence> occurrences(std::u16string_view canonical) const;

    // The rules that may match the first `length` units of the path in which `found` occurred
    // (all of it, or a folder on its way), the last first.
    std::vector<std::uint32_t> candidates(std::span<const Occurrence> found,
                                          std::size_t length) const;

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    // Until `build`: the runs of each rule, their units one after the other.
    std::u16string run_units_;
    std::vector<std::uint32_t> run_first_;  // by run: its first unit in `run_units_`
    std::vector<std::uint32_t> rule_first_; // by rule: its first run, then its literals

    // By rule, from `rule_first_[rule]`: the literals every match holds, each once.
    std::vector<std::uint32_t> rule_literals_;
    // Rules without a literal, tried on every path.
    std::vector<std::uint32_t> always_;
    // By literal: the rules keyed by it, from `keyed_first_[literal]` in `keyed_`.
    std::vector<std::uint32_t> keyed_first_;
    std::vector<std::uint32_t> keyed_;

    // The automaton (Aho and Corasick's) over the literals; node 0 is its start, and a child
    // 0 none. By node: its children, sorted by unit, from `edge_first_[node]`; the node of the
    // longest proper suffix of its units that is a node too; the literal it ends, and the next
    // node down that chain that ends one.
    std::vector<std::uint32_t> edge_first_;
    std::vector<char16_t> edge_unit_;
    std::vector<std::uint32_t> edge_child_;
    std::vector<std::uint32_t> fallback_;
    std::vector<std::uint32_t> literal_at_;
    std::vector<std::uint32_t> next_ending_;
    std::array<std::uint32_t, 128> start_ascii_{}; // the start's children by ASCII unit

    std::uint32_t child(std::uint32_t node, char16_t unit) const;
};

} // namespace wrenfold::git::ignore_rules_detail
