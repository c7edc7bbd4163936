#include "git/ignore_rules/literal_index.h"

#include <algorithm>
#include <functional>

namespace wrenfold::git::ignore_rules_detail {
namespace {

// The longest run of units every match holds, from the expression's top sequence.
void collect_literal(const Node& node, std::u16string& run, std::u16string& best) {
    const auto end_run = [&] {
        if (run.size() > best.size()) {
            best = run;
        }
        run.clear();
    };
    if (node.kind == Node::Kind::Unit) {
        run += node.unit;
    } else if (node.kind == Node::Kind::Sequence) {
        for (const Node& child : node.children) {
            collect_literal(child, run, best);
        }
    } else if (node.kind == Node::Kind::Alternatives && node.children.size() == 1) {
        collect_literal(node.children.front(), run, best);
    } else if (node.kind == Node::Kind::Begin || node.kind == Node::Kind::End ||
               node.kind == Node::Kind::Boundary || node.kind == Node::Kind::NotBoundary ||
               node.kind == Node::Kind::Look || node.kind == Node::Kind::Empty) {
        // zero-width: the units on both sides stand next to each other
    } else {
        end_run();
    }
}

} // namespace

void LiteralIndex::add(const Node& root) {
    std::u16string literal;
    std::u16string run;
    collect_literal(root, run, literal);
    if (run.size() > literal.size()) {
        literal = run;
    }
    const auto index = static_cast<std::uint32_t>(literals_.size());
    if (literal.empty()) {
        always_.push_back(index);
    } else if (literal.size() == 1) {
        by_unit_[literal[0]].push_back(index);
    } else {
        by_pair_[(std::uint32_t{literal[0]} << 16) | literal[1]].push_back(index);
    }
    literals_.push_back(std::move(literal));
}

std::vector<std::uint32_t> LiteralIndex::candidates(std::u16string_view canonical) const {
    std::vector<std::uint64_t> keys; // each unit, and each pair of units one after the other
    for (std::size_t i = 0; i < canonical.size(); ++i) {
        keys.push_back(canonical[i]);
        if (i + 1 < canonical.size()) {
            keys.push_back((std::uint64_t{1} << 32) | (std::uint32_t{canonical[i]} << 16) |
                           canonical[i + 1]);
        }
    }
    std::ranges::sort(keys);
    keys.erase(std::ranges::unique(keys).begin(), keys.end());
    std::vector<std::uint32_t> candidates = always_;
    for (const std::uint64_t key : keys) {
        if (key < 0x10000) {
            if (const auto found = by_unit_.find(static_cast<char16_t>(key));
                found != by_unit_.end()) {
                candidates.insert(candidates.end(), found->second.begin(), found->second.end());
            }
        } else if (const auto found = by_pair_.find(static_cast<std::uint32_t>(key));
                   found != by_pair_.end()) {
            candidates.insert(candidates.end(), found->second.begin(), found->second.end());
        }
    }
    std::ranges::sort(candidates, std::greater<>());
    const auto [first, last] = std::ranges::unique(candidates);
    candidates.erase(first, last);
    std::erase_if(candidates, [&](std::uint32_t index) {
        const std::u16string& literal = literals_[index];
        return !literal.empty() && canonical.find(literal) == std::u16string_view::npos;
    });
    return candidates;
}

} // namespace wrenfold::git::ignore_rules_detail
