/*
 * Compiles a parsed expression tree into a flat instruction list and matches it by simulating
 * every live state at once. Emitter walks the Node tree recursively, appending instructions and
 * patching each forward Split or Jump target once its destination is known. Machine::run keeps two
 * StateSets and a stack per look-ahead depth: add follows the moves that consume nothing, and the
 * main loop then advances each Unit or Set state by one canonical unit. A Look instruction
 * reenters run one depth deeper, sharing the thread's Scratch, which ScratchLease borrows from a
 * process-wide pool only for the outermost run.
 */
#include "git/ignore_rules/state_machine.h"

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace wrenfold::git::ignore_rules_detail {
namespace {

class Emitter {
public:
    explicit Emitter(std::vector<Inst>& code) : code_(code) {}

    // Returns false on a back-reference, on an unlisted kind, or when code already holds more than
    // limit instructions on entering a node, so a long counted repeat stops at the first body copy
    // that starts past the limit.
    bool emit(const Node& node, std::size_t limit) {
        if (code_.size() > limit) {
            return false;
        }
        switch (node.kind) {
        case Node::Kind::Empty:
            return true;
        case Node::Kind::Unit:
            code_.push_back({Op::Unit, false, node.unit, 0});
            return true;
        case Node::Kind::Set:
            code_.push_back({Op::Set, false, node.set, 0});
            return true;
        case Node::Kind::Begin:
            code_.push_back({Op::Begin, false, 0, 0});
            return true;
        case Node::Kind::End:
            code_.push_back({Op::End, false, 0, 0});
            return true;
        case Node::Kind::Boundary:
            code_.push_back({Op::Boundary, false, 0, 0});
            return true;
        case Node::Kind::NotBoundary:
            code_.push_back({Op::NotBoundary, false, 0, 0});
            return true;
        case Node::Kind::Backreference:
            return false;
        case Node::Kind::Sequence:
            for (const Node& child : node.children) {
                if (!emit(child, limit)) {
                    return false;
                }
            }
            return true;
        // For children A, B, C the layout is Split(A, next) A Jump(end) Split(B, next) B Jump(end)
        // C, where each Split's second target is patched to the next alternative's Split and every
        // Jump is patched to the end.
        case Node::Kind::Alternatives: {
            std::vector<std::size_t> jumps;
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                const bool last = i + 1 == node.children.size();
                std::size_t split = 0;
                if (!last) {
                    split = code_.size();
                    code_.push_back({Op::Split, false, here() + 1, 0});
                }
                if (!emit(node.children[i], limit)) {
                    return false;
                }
                if (!last) {
                    jumps.push_back(code_.size());
                    code_.push_back({Op::Jump, false, 0, 0});
                    code_[split].b = here();
                }
            }
            for (const std::size_t jump : jumps) {
                code_[jump].a = here();
            }
            return true;
        }
        // Writes min copies of the body, then either a loop or max minus min optional copies; for
        // {2,4} that is body body Split body Split body.
        case Node::Kind::Repeat: {
            const Node& body = node.children.front();
            for (std::uint32_t i = 0; i < node.min; ++i) {
                if (!emit(body, limit)) {
                    return false;
                }
            }
            // Split(body, after) body Jump(loop): the Split's first target is the body, so the
            // body is tried before leaving.
            if (node.max == kUnbounded) {
                const std::uint32_t loop = here();
                code_.push_back({Op::Split, false, loop + 1, 0});
                if (!emit(body, limit)) {
                    return false;
                }
                code_.push_back({Op::Jump, false, loop, 0});
                code_[loop].b = here();
                return true;
            }
            std::vector<std::size_t> splits;
            for (std::uint32_t i = node.min; i < node.max; ++i) {
                splits.push_back(code_.size());
                code_.push_back({Op::Split, false, here() + 1, 0});
                if (!emit(body, limit)) {
                    return false;
                }
            }
            // Every optional copy's Split skips to the very end, so skipping one copy also skips
            // all later copies.
            for (const std::size_t split : splits) {
                code_[split].b = here();
            }
            return true;
        }
        // Look's a is the sub-expression's first instruction and b is just past its own Match, so
        // run(a, b) ends at that Match while the outer thread resumes at b.
        case Node::Kind::Look: {
            const std::size_t look = code_.size();
            code_.push_back({Op::Look, node.negative, here() + 1, 0});
            if (!emit(node.children.front(), limit)) {
                return false;
            }
            code_.push_back({Op::Match, false, 0, 0});
            code_[look].b = here();
            return true;
        }
        }
        return false;
    }

private:
    std::vector<Inst>& code_;
    // The index the next appended instruction will take, which is how Split and Jump targets are
    // computed before the push.
    std::uint32_t here() const { return static_cast<std::uint32_t>(code_.size()); }
};

// The states of a program alive at one place in the input, each once.
class StateSet {
public:
    // Empty, for a program of `size` instructions.
    void reset(std::size_t size) {
        // The arrays only grow and are never zeroed, so reset costs nothing beyond a resize; stale
        // entries are harmless because insert validates them.
        if (dense_.size() < size) {
            dense_.resize(size);
            sparse_.resize(size);
        }
        count_ = 0;
    }
    // Uses the sparse-set membership test: state is present only if sparse_ points below count_ at
    // a dense_ slot holding that same state. state must be below the size given to reset.
    bool insert(std::uint32_t state) {
        const std::uint32_t slot = sparse_[state];
        if (slot < count_ && dense_[slot] == state) {
            return false;
        }
        sparse_[state] = static_cast<std::uint32_t>(count_);
        dense_[count_++] = state;
        return true;
    }
    void clear() { count_ = 0; }
    std::size_t size() const { return count_; }
    std::uint32_t operator[](std::size_t i) const { return dense_[i]; }

private:
    std::vector<std::uint32_t> dense_;
    std::vector<std::uint32_t> sparse_;
    std::size_t count_ = 0;
};

// What a run needs besides the program, kept on each thread from one run to the next: a path
// tries many rules, and a look-ahead runs one inside another. By depth: two state sets, a stack.
struct Scratch {
    // Deques keep references valid when a nested look-ahead appends deeper levels while an outer
    // run still holds pointers to its own sets and stack.
    std::deque<StateSet> sets;
    std::deque<std::vector<std::uint32_t>> stacks;
};

// The scratch a thread's run uses, taken from a pool the process owns for its outermost run and
// given back at its end. A thread_local object with a destructor would serve as well, but the
// Windows build's runtime faults running such destructors as threads end.
std::mutex pool_lock;
std::vector<std::unique_ptr<Scratch>> pool;
// Non-null exactly while a leased run is under way on this thread.
thread_local Scratch* current_scratch = nullptr;

class ScratchLease {
public:
    ScratchLease() {
        if (current_scratch != nullptr) {
            return; // a look-ahead inside a run: the run's own scratch
        }
        {
            const std::lock_guard lock(pool_lock);
            if (!pool.empty()) {
                owned_ = std::move(pool.back());
                pool.pop_back();
            }
        }
        if (!owned_) {
            owned_ = std::make_unique<Scratch>();
        }
        current_scratch = owned_.get();
    }
    // Only the outermost lease owns the scratch, so nested leases leave current_scratch in place
    // for the enclosing run.
    ~ScratchLease() {
        if (owned_) {
            current_scratch = nullptr;
            const std::lock_guard lock(pool_lock);
            pool.push_back(std::move(owned_));
        }
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

private:
    std::unique_ptr<Scratch> owned_;
};
// The longest program whose state sets a thread keeps.
constexpr std::size_t kMaxKeptStates = 4096;

} // namespace

bool emit_program(const Node& root, std::vector<Inst>& code, std::size_t limit) {
    Emitter emitter(code);
    return emitter.emit(root, limit);
}

bool Machine::run(std::uint32_t start, std::uint32_t end, std::size_t from, bool anchored,
                  std::size_t depth) const {
    const ScratchLease lease;
    Scratch& scratch = *current_scratch;
    // Each depth needs two state sets and one stack; sets 2*depth and 2*depth+1 belong to depth.
    while (scratch.stacks.size() <= depth) {
        scratch.sets.emplace_back();
        scratch.sets.emplace_back();
        scratch.stacks.emplace_back();
    }
    // States are stored relative to start, so a program of n instructions needs sets of size n.
    const std::size_t size = end - start;
    StateSet* current = &scratch.sets[2 * depth];
    StateSet* next = &scratch.sets[2 * depth + 1];
    std::array<StateSet, 2> own; // for a program too long to keep the sets of
    // Oversized programs use local sets so the pooled scratch never grows past kMaxKeptStates
    // entries.
    if (size > kMaxKeptStates) {
        current = &own[0];
        next = &own[1];
    }
    current->reset(size);
    next->reset(size);
    std::vector<std::uint32_t>& stack = scratch.stacks[depth];
    stack.clear();
    bool matched = false;
    // Follows the moves that consume nothing from pc at input position i, inserting each reached
    // state once and stopping as soon as Match is reached. Unit and Set states stay in the set to
    // consume the next unit.
    const auto add = [&](StateSet& set, std::uint32_t pc, std::size_t i) {
        stack.push_back(pc);
        while (!stack.empty() && !matched) {
            const std::uint32_t at = stack.back();
            stack.pop_back();
            // Skipping states already present bounds the work at one position by the program's
            // size.
            if (!set.insert(at - start)) {
                continue;
            }
            const Inst& inst = code[at];
            switch (inst.op) {
            case Op::Unit:
            case Op::Set:
                break;
            case Op::Match:
                matched = true;
                break;
            case Op::Jump:
                stack.push_back(inst.a);
                break;
            case Op::Split:
                // b is pushed first so a is popped and explored first.
                stack.push_back(inst.b);
                stack.push_back(inst.a);
                break;
            case Op::Begin:
                if (i == 0) {
                    stack.push_back(at + 1);
                }
                break;
            case Op::End:
                if (i == raw.size()) {
                    stack.push_back(at + 1);
                }
                break;
            case Op::Boundary:
            case Op::NotBoundary: {
                // A boundary is where the word status of units i-1 and i differ, with position 0's
                // predecessor and the end counted as non-word; for "a b" at i=1 that gives true !=
                // false, so it is a boundary.
                const bool boundary = (i > 0 && word_at(i - 1)) != word_at(i);
                if (boundary == (inst.op == Op::Boundary)) {
                    stack.push_back(at + 1);
                }
                break;
            }
            case Op::Look: {
                // The look-ahead is anchored at i and uses the next depth's sets, leaving this
                // depth's sets untouched.
                const bool found = run(inst.a, inst.b, i, true, depth + 1);
                if (found != inst.negative) {
                    stack.push_back(inst.b);
                }
                break;
            }
            }
        }
        // An early stop on a match can leave entries behind.
        stack.clear();
    };
    for (std::size_t i = from;; ++i) {
        // Unanchored, a fresh start thread joins at every position, so a match may begin anywhere
        // from from.
        if (!anchored || i == from) {
            add(*current, start, i);
        }
        if (matched) {
            return true;
        }
        // Stops at the end of the input, or when no state survives to consume another unit.
        if (i == raw.size() || current->size() == 0) {
            return false;
        }
        next->clear();
        // Units are compared in canonical form, while raw serves only word boundaries.
        const char16_t c = canonical[i];
        for (std::size_t k = 0; k < current->size(); ++k) {
            const std::uint32_t pc = start + (*current)[k];
            const Inst& inst = code[pc];
            const bool takes = (inst.op == Op::Unit && inst.a == c) ||
                               (inst.op == Op::Set && sets[inst.a].contains(c));
            if (takes) {
                add(*next, pc + 1, i + 1);
                if (matched) {
                    return true;
                }
            }
        }
        // The states reached after consuming unit i become the current ones for position i+1.
        std::swap(current, next);
    }
}

} // namespace wrenfold::git::ignore_rules_detail
