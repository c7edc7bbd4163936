/*
 * Narrows down which ignore rules must have their full expression tried against a path. add takes
 * from each rule's parsed expression the runs of units that every match must contain, and rule
 * numbers follow the order of the add calls. build, called once after the last add, merges equal
 * runs into literals, keys each rule by its rarest literal and builds an Aho–Corasick automaton
 * over all the literals, stored as sorted edge arrays. occurrences runs that automaton once over a
 * folded path. candidates cuts those hits to a prefix length and returns the literal-free rules
 * plus every keyed rule whose literals are all present.
 */
#include "git/ignore_rules/literal_index.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <utility>

namespace wrenfold::git::ignore_rules_detail {
namespace {

// The runs of units every match holds, from the expression's top sequence: each run that ends
// goes to `runs`.
void collect_runs(const Node& node, std::u16string& run, std::vector<std::u16string>& runs) {
    // A unit extends the current run, a sequence recurses child by child, and a one-branch
    // alternative counts as its branch. Any other kind of node ends the current run, pushing it if
    // it is not empty, so units on either side of that node never join into one run.
    if (node.kind == Node::Kind::Unit) {
        run += node.unit;
    } else if (node.kind == Node::Kind::Sequence) {
        for (const Node& child : node.children) {
            collect_runs(child, run, runs);
        }
    } else if (node.kind == Node::Kind::Alternatives && node.children.size() == 1) {
        collect_runs(node.children.front(), run, runs);
    } else if (node.kind == Node::Kind::Begin || node.kind == Node::Kind::End ||
               node.kind == Node::Kind::Boundary || node.kind == Node::Kind::NotBoundary ||
               node.kind == Node::Kind::Look || node.kind == Node::Kind::Empty) {
        // zero-width: the units on both sides stand next to each other
    } else if (!run.empty()) {
        runs.push_back(std::move(run));
        run.clear();
    }
}

// How likely a literal is to occur in a path, for choosing the key of a rule among its
// literals: one many rules share is likelier a name every path holds (the package directory's),
// and a short one is likelier to occur by chance.
std::uint64_t commonness(std::uint32_t rules_sharing, std::size_t length) {
    // A literal of three or more units weighs 1, one of two units 16 and one of a single unit 256.
    // For example, a one-unit literal shared by 2 rules scores 512, while a five-unit literal
    // shared by 40 rules scores 40 and is the better key.
    const std::uint64_t chance = length >= 3 ? 1 : length == 2 ? 16 : 256;
    return rules_sharing * chance;
}

} // namespace

void LiteralIndex::add(const Node& root) {
    std::vector<std::u16string> runs;
    std::u16string run;
    collect_runs(root, run, runs);
    // The walk leaves the last run open when the expression ends in units, so that run is pushed
    // here.
    if (!run.empty()) {
        runs.push_back(std::move(run));
    }
    // Records where this rule's runs begin. build later appends an end sentinel, so rule r owns
    // runs rule_first_[r] up to rule_first_[r + 1], possibly with repeated texts.
    rule_first_.push_back(static_cast<std::uint32_t>(run_first_.size()));
    for (const std::u16string& each : runs) {
        run_first_.push_back(static_cast<std::uint32_t>(run_units_.size()));
        run_units_ += each;
    }
}

void LiteralIndex::build() {
    const auto run_count = static_cast<std::uint32_t>(run_first_.size());
    const auto rule_count = static_cast<std::uint32_t>(rule_first_.size());
    // These sentinels make run_first_[run + 1] and rule_first_[rule + 1] valid for the last run
    // and the last rule, so text() and the rule loops need no special case.
    run_first_.push_back(static_cast<std::uint32_t>(run_units_.size()));
    rule_first_.push_back(run_count);
    const auto text = [&](std::uint32_t run) {
        return std::u16string_view(run_units_)
            .substr(run_first_[run], run_first_[run + 1] - run_first_[run]);
    };

    // The literals: the runs' distinct units, in order.
    std::vector<std::uint32_t> order(run_count);
    std::iota(order.begin(), order.end(), 0U);
    // Sorting run indices by their text puts equal runs next to each other, and literal numbers
    // therefore follow sorted text order, which the trie construction below depends on.
    std::ranges::sort(order, {}, text);
    std::vector<std::uint32_t> literal_of(run_count);
    std::vector<std::uint32_t> literal_run; // a run of each literal
    for (const std::uint32_t run : order) {
        // Comparing with the last literal only is enough, because after the sort equal texts are
        // adjacent.
        if (literal_run.empty() || text(literal_run.back()) != text(run)) {
            literal_run.push_back(run);
        }
        literal_of[run] = static_cast<std::uint32_t>(literal_run.size() - 1);
    }
    const auto literal_count = static_cast<std::uint32_t>(literal_run.size());

    // Each rule's literals, and how many rules share each.
    std::vector<std::uint32_t> sharing(literal_count);
    std::vector<std::uint32_t> literal_first;
    literal_first.reserve(rule_count + 1);
    for (std::uint32_t rule = 0; rule < rule_count; ++rule) {
        const auto first = static_cast<std::uint32_t>(rule_literals_.size());
        literal_first.push_back(first);
        for (std::uint32_t run = rule_first_[rule]; run < rule_first_[rule + 1]; ++run) {
            rule_literals_.push_back(literal_of[run]);
        }
        const auto begin = rule_literals_.begin() + first;
        // Deduplicating each rule's slice means a rule that repeats a run counts once toward
        // sharing, and candidates checks each literal once.
        std::sort(begin, rule_literals_.end());
        rule_literals_.erase(std::unique(begin, rule_literals_.end()), rule_literals_.end());
        for (auto it = begin; it != rule_literals_.end(); ++it) {
            ++sharing[*it];
        }
    }
    literal_first.push_back(static_cast<std::uint32_t>(rule_literals_.size()));
    // rule_first_ is reused: from here on it holds offsets into rule_literals_, ending with the
    // sentinel.
    rule_first_ = std::move(literal_first);

    // Each rule keyed by its least common literal.
    std::vector<std::uint32_t> key(rule_count, kNone);
    keyed_first_.assign(literal_count + 1, 0);
    for (std::uint32_t rule = 0; rule < rule_count; ++rule) {
        const auto literals =
            std::span(rule_literals_)
                .subspan(rule_first_[rule], rule_first_[rule + 1] - rule_first_[rule]);
        // A rule with no literal cannot be ruled out by the automaton, so it joins always_, in
        // rule order.
        if (literals.empty()) {
            always_.push_back(rule);
            continue;
        }
        const auto rank = [&](std::uint32_t literal) {
            const std::size_t length = text(literal_run[literal]).size();
            // Commonness decides first; on a tie the complement of the length makes the longer
            // literal rank lower and win. min_element keeps the first of equal ranks, which is the
            // lowest literal number.
            return std::pair(commonness(sharing[literal], length), ~length);
        };
        key[rule] = *std::ranges::min_element(literals, {}, rank);
        // Counting at key + 1 and then taking prefix sums turns counts into start offsets. For
        // example, with two literals keying 2 rules and 1 rule, the array [0,2,1] becomes [0,2,3].
        ++keyed_first_[key[rule] + 1];
    }
    std::partial_sum(keyed_first_.begin(), keyed_first_.end(), keyed_first_.begin());
    keyed_.resize(keyed_first_.back());
    // filled holds each literal's next free slot; placing rules in ascending order keeps every
    // bucket in rule order.
    std::vector<std::uint32_t> filled(keyed_first_.begin(), keyed_first_.end() - 1);
    for (std::uint32_t rule = 0; rule < rule_count; ++rule) {
        if (key[rule] != kNone) {
            keyed_[filled[key[rule]]++] = rule;
        }
    }

    // The literals' tree, from their sorted units: each literal shares the nodes of its common
    // start with the one before it, and each node's children come in the order of their units.
    struct Edge {
        std::uint32_t parent;
        char16_t unit;
        std::uint32_t child;
    };
    std::vector<Edge> edges;
    literal_at_.assign(1, kNone);
    std::vector<std::uint32_t> path = {0};
    std::u16string_view previous;
    // Literals arrive sorted, so the part a literal shares with the previous one is already a path
    // in the trie and only the later units need new nodes. For example, after "abc", the literal
    // "abd" reuses the nodes for "ab" and adds one for "d".
    for (std::uint32_t literal = 0; literal < literal_count; ++literal) {
        const std::u16string_view units = text(literal_run[literal]);
        const auto common =
            static_cast<std::size_t>(std::ranges::mismatch(units, previous).in1 - units.begin());
        // path[i] is the node reached after i units of the previous literal, with path[0] the
        // start, so cutting the path to common + 1 leaves the node at the end of the shared
        // prefix.
        path.resize(common + 1);
        for (std::size_t i = common; i < units.size(); ++i) {
            const auto node = static_cast<std::uint32_t>(literal_at_.size());
            literal_at_.push_back(kNone);
            edges.push_back({path.back(), units[i], node});
            path.push_back(node);
        }
        // Literals are distinct and non-empty, so each literal ends on its own node and the start
        // node never ends one.
        literal_at_[path.back()] = literal;
        previous = units;
    }
    const std::size_t node_count = literal_at_.size();
    edge_first_.assign(node_count + 1, 0);
    // Edges are grouped by parent with the same counting sort. Each parent's children were created
    // in ascending unit order, so the groups come out sorted for the binary search in child.
    for (const Edge& edge : edges) {
        ++edge_first_[edge.parent + 1];
    }
    std::partial_sum(edge_first_.begin(), edge_first_.end(), edge_first_.begin());
    edge_unit_.resize(edges.size());
    edge_child_.resize(edges.size());
    filled.assign(edge_first_.begin(), edge_first_.end() - 1);
    for (const Edge& edge : edges) {
        const std::uint32_t slot = filled[edge.parent]++;
        edge_unit_[slot] = edge.unit;
        edge_child_[slot] = edge.child;
    }
    // Assigning an empty vector releases the edge list's storage.
    edges = {};
    // The start node is consulted for every unit of a path, and again after many fallbacks, so its
    // ASCII children get a direct table. A 0 there means no child, because node 0 is never a
    // child.
    for (std::uint32_t slot = edge_first_[0]; slot < edge_first_[1]; ++slot) {
        if (edge_unit_[slot] < start_ascii_.size()) {
            start_ascii_[edge_unit_[slot]] = edge_child_[slot];
        }
    }

    // Each node's fallback, nearer the start first.
    fallback_.assign(node_count, 0);
    next_ending_.assign(node_count, 0);
    std::vector<std::uint32_t> queue;
    queue.reserve(node_count);
    queue.insert(queue.end(), edge_child_.begin() + edge_first_[0],
                 edge_child_.begin() + edge_first_[1]);
    // Breadth-first order, starting from the start node's children, whose fallback stays 0,
    // finishes every shallower node's fallback before a deeper node needs it.
    for (std::size_t next = 0; next < queue.size(); ++next) {
        const std::uint32_t node = queue[next];
        for (std::uint32_t slot = edge_first_[node]; slot < edge_first_[node + 1]; ++slot) {
            // The parent's fallbacks are followed until one has a child on the same unit; when
            // none has, the chain stops at the start node and the fallback is 0.
            std::uint32_t fallback = fallback_[node];
            std::uint32_t found = child(fallback, edge_unit_[slot]);
            while (found == 0 && fallback != 0) {
                fallback = fallback_[fallback];
                found = child(fallback, edge_unit_[slot]);
            }
            const std::uint32_t reached = edge_child_[slot];
            fallback_[reached] = found;
            // Links each node to the nearest node down its fallback chain that ends a literal, so
            // reporting matches never visits nodes that end none.
            next_ending_[reached] = literal_at_[found] != kNone ? found : next_ending_[found];
            queue.push_back(reached);
        }
    }

    // The run texts were needed only inside build and are released here, so add must not be called
    // after build.
    run_units_ = {};
    run_first_ = {};
}

std::uint32_t LiteralIndex::child(std::uint32_t node, char16_t unit) const {
    // Other units, and every node other than the start, are looked up by binary search over the
    // node's sorted edge units.
    if (node == 0 && unit < start_ascii_.size()) {
        return start_ascii_[unit];
    }
    const auto first = edge_unit_.begin() + edge_first_[node];
    const auto last = edge_unit_.begin() + edge_first_[node + 1];
    const auto found = std::lower_bound(first, last, unit);
    return found != last && *found == unit ? edge_child_[found - edge_unit_.begin()] : 0;
}

std::vector<LiteralIndex::Occurrence>
LiteralIndex::occurrences(std::u16string_view canonical) const {
    std::vector<Occurrence> found;
    if (edge_first_.size() < 2) {
        return found; // no literal at all
    }
    std::uint32_t node = 0;
    for (std::size_t i = 0; i < canonical.size(); ++i) {
        std::uint32_t next = child(node, canonical[i]);
        // On a miss, the search falls back to ever shorter suffixes until one continues with this
        // unit or it reaches the start node.
        while (next == 0 && node != 0) {
            node = fallback_[node];
            next = child(node, canonical[i]);
        }
        node = next;
        // Reports every literal ending at unit i, the longest first: the node itself if it ends
        // one, then each next_ending_ link until 0. end is i + 1, so the results come in ascending
        // end order.
        for (std::uint32_t at = literal_at_[node] != kNone ? node : next_ending_[node]; at != 0;
             at = next_ending_[at]) {
            found.push_back({static_cast<std::uint32_t>(i + 1), literal_at_[at]});
        }
    }
    return found;
}

std::vector<std::uint32_t> LiteralIndex::candidates(std::span<const Occurrence> found,
                                                    std::size_t length) const {
    std::vector<std::uint32_t> present;
    for (const Occurrence& occurrence : found) {
        // Because ends only grow, the first occurrence past length stops the scan. Only literals
        // lying wholly within the first length units count, as when testing a folder on the path's
        // way.
        if (occurrence.end > length) {
            break;
        }
        present.push_back(occurrence.literal);
    }
    std::ranges::sort(present);
    present.erase(std::ranges::unique(present).begin(), present.end());
    // A keyed rule sits in exactly one bucket, so it is added at most once, and only when every
    // literal it holds is in the sorted present list.
    std::vector<std::uint32_t> out = always_;
    for (const std::uint32_t literal : present) {
        for (std::uint32_t k = keyed_first_[literal]; k < keyed_first_[literal + 1]; ++k) {
            const std::uint32_t rule = keyed_[k];
            const bool holds_all = std::all_of(
                rule_literals_.begin() + rule_first_[rule],
                rule_literals_.begin() + rule_first_[rule + 1],
                [&](std::uint32_t each) { return std::ranges::binary_search(present, each); });
            if (holds_all) {
                out.push_back(rule);
            }
        }
    }
    // Descending order puts the rules added last first.
    std::ranges::sort(out, std::greater<>());
    return out;
}

} // namespace wrenfold::git::ignore_rules_detail
