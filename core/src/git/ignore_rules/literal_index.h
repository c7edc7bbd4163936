// The .forceignore matcher's index of lines: each line by a run of the units every match of it
// holds, so that a path is tried only against the lines whose run it holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git/ignore_rules/js_pattern.h"

namespace wrenfold::git::ignore_rules_detail {

class LiteralIndex {
public:
    // Indexes the next rule (rules are added in their order) by its expression.
    void add(const Node& root);

    // The rules that may match a path whose units are compared by `canonical`, the last first.
    std::vector<std::uint32_t> candidates(std::u16string_view canonical) const;

private:
    std::vector<std::u16string> literals_; // by rule: units (compared by) every match holds
    // Rules by the first unit or two of their literal; rules without one are always tried.
    std::vector<std::uint32_t> always_;
    std::unordered_map<char16_t, std::vector<std::uint32_t>> by_unit_;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> by_pair_;
};

} // namespace wrenfold::git::ignore_rules_detail
