/*
 * Matches one parsed expression against a path by backtracking, as the ECMAScript matcher does.
 * Each node is tried with a continuation that matches the rest of the expression, and a
 * continuation that returns false sends the search back to the last open choice. The search tries
 * every start offset in turn and stops at the first success. Units are compared by their canonical
 * forms, while word boundaries look at the units as written. A step count and a bound on nested
 * calls cap the work, and hitting either counts as no match.
 */
#include "git/ignore_rules/backtracker.h"

#include <functional>
#include <limits>
#include <utility>

#include "git/ignore_rules/js_text.h"

namespace wrenfold::git::ignore_rules_detail {
namespace {

// Steps a backtracking match may take before it is given up as no match (JavaScript would run
// on for as long as it takes).
constexpr std::size_t kMaxBacktrackSteps = 1000000;
// Matches one inside the other (each continuation is one more), within a thread's stack.
constexpr std::size_t kMaxBacktrackDepth = 3000;

// The matcher of the ECMAScript specification, continuation by continuation, for the rare
// expression whose back-references no state machine can follow.
class Backtracker {
public:
    using Captures = std::vector<std::pair<std::size_t, std::size_t>>; // npos for none
    using Continuation = std::function<bool(std::size_t, Captures&)>;

    Backtracker(const std::vector<SetTable::Set>& sets, std::u16string_view raw,
                std::u16string_view canonical)
        : sets_(sets), raw_(raw), canonical_(canonical) {}

    // Starts run from 0 up to and including the path's length, so an expression that matches
    // nothing still matches an empty path. Slot 0 of the captures belongs to no group. The step
    // count is shared by all starts, so the bound covers the whole search.
    bool search(const Node& root, std::uint32_t groups) {
        for (std::size_t start = 0; start <= raw_.size(); ++start) {
            Captures captures(groups + 1, {kNone, kNone});
            if (match(root, start, captures, [](std::size_t, Captures&) { return true; })) {
                return true;
            }
            if (steps_ > kMaxBacktrackSteps) {
                return false;
            }
        }
        return false;
    }

private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    const std::vector<SetTable::Set>& sets_;
    std::u16string_view raw_;
    std::u16string_view canonical_;
    std::size_t steps_ = 0;
    std::size_t depth_ = 0; // matches under way, one inside the other

    // Judged on the units as written; past the end there is no word unit.
    bool word_at(std::size_t i) const { return i < raw_.size() && is_word_unit(raw_[i]); }

    // Each node's continuation matches the node after it, and the last node hands its end to
    // `next`, so a failure late in the chain goes back to the choices of earlier nodes.
    bool sequence(const std::vector<Node>& nodes, std::size_t index, std::size_t pos,
                  Captures& captures, const Continuation& next) {
        if (index == nodes.size()) {
            return next(pos, captures);
        }
        return match(nodes[index], pos, captures, [&](std::size_t at, Captures& now) {
            return sequence(nodes, index + 1, at, now, next);
        });
    }

    // Handles one round of the body per call, greedily. While `min` is above zero a round must
    // match; after that one more round is tried first, and `next` at `pos` is tried only if it
    // fails. For example, a{1,2} on "aa" takes a required round, then an optional one with max 1,
    // then hands on at max 0.
    bool repeat(const Node& node, std::uint32_t min, std::uint32_t max, std::size_t pos,
                Captures& captures, const Continuation& next) {
        if (max == 0) {
            return next(pos, captures);
        }
        const Continuation round = [&, min, max, pos](std::size_t at, Captures& now) {
            if (min == 0 && at == pos) {
                return false; // a round that matched nothing ends the repeat
            }
            return repeat(node, min == 0 ? 0 : min - 1, max == kUnbounded ? max : max - 1, at, now,
                          next);
        };
        // Each round starts with the body's groups unset, so a capture from an earlier round does
        // not survive a round that skips that group. `captures` itself stays untouched for the
        // fallback to `next`.
        Captures cleared = captures;
        for (std::uint32_t k = 0; k < node.group_count; ++k) {
            cleared[node.first_group + k] = {kNone, kNone};
        }
        if (min != 0) {
            return match(node.children.front(), pos, cleared, round);
        }
        if (match(node.children.front(), pos, cleared, round)) {
            return true;
        }
        return next(pos, captures);
    }

    bool match(const Node& node, std::size_t pos, Captures& captures, const Continuation& next) {
        // Each node tried costs one step. depth_ grows with every continuation, since none returns
        // before the whole match ends. Past either bound the branch fails, and after the step
        // bound the search gives up.
        if (++steps_ > kMaxBacktrackSteps || depth_ > kMaxBacktrackDepth) {
            return false;
        }
        ++depth_;
        const bool found = match_here(node, pos, captures, next);
        --depth_;
        return found;
    }

    bool match_here(const Node& node, std::size_t pos, Captures& captures,
                    const Continuation& next) {
        switch (node.kind) {
        case Node::Kind::Empty:
            return next(pos, captures);
        case Node::Kind::Unit:
            return pos < raw_.size() && canonical_[pos] == node.unit && next(pos + 1, captures);
        case Node::Kind::Set:
            return pos < raw_.size() && sets_[node.set].contains(canonical_[pos]) &&
                   next(pos + 1, captures);
        case Node::Kind::Begin:
            return pos == 0 && next(pos, captures);
        case Node::Kind::End:
            return pos == raw_.size() && next(pos, captures);
        case Node::Kind::Boundary:
        case Node::Kind::NotBoundary: {
            const bool boundary = (pos > 0 && word_at(pos - 1)) != word_at(pos);
            return boundary == (node.kind == Node::Kind::Boundary) && next(pos, captures);
        }
        case Node::Kind::Sequence:
            return sequence(node.children, 0, pos, captures, next);
        case Node::Kind::Alternatives:
            for (const Node& alternative : node.children) {
                // Each alternative works on its own copy, so captures set by a failed alternative
                // are gone before the next one is tried. A capturing group is recorded as [pos,
                // at) only after its body has matched.
                Captures tried = captures;
                const bool found =
                    match(alternative, pos, tried, [&](std::size_t at, Captures& now) {
                        if (node.group != 0) {
                            Captures closed = now;
                            closed[node.group] = {pos, at};
                            return next(at, closed);
                        }
                        return next(at, now);
                    });
                if (found) {
                    return true;
                }
            }
            return false;
        case Node::Kind::Repeat:
            return repeat(node, node.min, node.max, pos, captures, next);
        case Node::Kind::Look: {
            // A look-ahead is tried only once: its continuation accepts the first inner match and
            // keeps that match's captures, and no other choice inside it is tried later. A
            // positive look-ahead passes those captures on; a negative one passes the captures it
            // was given.
            Captures inside = captures;
            Captures kept;
            const bool found =
                match(node.children.front(), pos, inside, [&](std::size_t, Captures& now) {
                    kept = now;
                    return true;
                });
            if (node.negative) {
                return !found && next(pos, captures);
            }
            return found && next(pos, kept);
        }
        case Node::Kind::Backreference: {
            // A group outside the table, or one that has not matched, matches the empty string.
            // Otherwise the text is compared by canonical units. For example, a group [2, 5) tried
            // at pos 7 needs units 7 to 9 to equal units 2 to 4, and the match continues at 10.
            const auto [from, to] = node.group < captures.size()
                                        ? captures[node.group]
                                        : std::pair<std::size_t, std::size_t>{kNone, kNone};
            if (from == kNone || to == kNone) {
                return next(pos, captures);
            }
            const std::size_t length = to - from;
            if (pos + length > raw_.size() ||
                canonical_.substr(from, length) != canonical_.substr(pos, length)) {
                return false;
            }
            return next(pos + length, captures);
        }
        }
        return false;
    }
};

} // namespace

// Builds a new Backtracker for each call, so every search starts with zero steps and zero depth.
bool backtrack_search(const std::vector<SetTable::Set>& sets, std::u16string_view raw,
                      std::u16string_view canonical, const Node& root, std::uint32_t groups) {
    return Backtracker(sets, raw, canonical).search(root, groups);
}

} // namespace wrenfold::git::ignore_rules_detail
