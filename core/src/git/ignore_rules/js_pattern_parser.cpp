/*
 * Reads the source of one rewritten line into a Node tree, as JavaScript reads a pattern without
 * the unicode flag, including the browsers' readings of stray braces, legacy octal escapes and
 * class escapes inside ranges. The Parser counts all capturing groups before it starts, because
 * whether "\N" is a back-reference depends on that total. It then descends recursively: a
 * disjunction holds sequences of terms, and each term is an atom with an optional quantifier.
 * Single units are stored in canonical form. Classes go through the shared SetTable, which keeps
 * each distinct class once as ranges of canonical units.
 */
#include "git/ignore_rules/js_pattern.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "domain/ascii_text.h"
#include "git/ignore_rules.h"
#include "git/ignore_rules/js_text.h"

namespace wrenfold::git::ignore_rules_detail {

// Members are sorted before the lookup, so the same members in any order share one entry. For a
// new class, each range is split around the units whose canonical form differs from them: a range
// [l, h] holding one such unit u becomes [l, u-1], [c, c] with c the canonical form of u, and
// [u+1, h]. The pieces are then sorted and merged wherever they overlap or touch.
std::uint32_t SetTable::intern(Ranges members, bool inverted) {
    std::ranges::sort(members);
    auto key = std::pair(std::move(members), inverted);
    if (const auto found = by_members.find(key); found != by_members.end()) {
        return found->second;
    }
    // The members compared by: the members themselves but those whose case changes them,
    // and what it changes those into.
    const auto& table = canonical_table();
    const std::vector<char16_t>& changed = changed_units();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
    for (const auto& [low, high] : key.first) {
        // Kept in 32 bits so that u+1 after 0xFFFF does not wrap to zero.
        std::uint32_t start = low;
        for (auto it = std::ranges::lower_bound(changed, low); it != changed.end() && *it <= high;
             ++it) {
            if (*it > start) {
                pieces.emplace_back(start, *it - 1);
            }
            pieces.emplace_back(table[*it], table[*it]);
            start = std::uint32_t{*it} + 1;
        }
        if (start <= high) {
            pieces.emplace_back(start, high);
        }
    }
    std::ranges::sort(pieces);
    Set set;
    set.inverted = inverted;
    for (const auto& [low, high] : pieces) {
        // Compared in 32 bits, so a range that ends at 0xFFFF does not wrap when one is added.
        if (!set.canonical.empty() && low <= std::uint32_t{set.canonical.back().second} + 1) {
            set.canonical.back().second =
                std::max(set.canonical.back().second, static_cast<char16_t>(high));
        } else {
            set.canonical.emplace_back(static_cast<char16_t>(low), static_cast<char16_t>(high));
        }
    }
    const auto index = static_cast<std::uint32_t>(sets.size());
    sets.push_back(std::move(set));
    by_members.emplace(std::move(key), index);
    return index;
}

namespace {

constexpr std::size_t kMaxGroupDepth = IgnoreRules::kMaxGroupDepth;

// Gives every unit from 0 to 0xFFFF that the sorted ranges leave out. `next` is the first unit not
// yet covered, and is kept in 32 bits so it can pass 0xFFFF. For example, the complement of ['0',
// '9'] is [0, '/'] and [':', 0xFFFF].
Ranges complement(const Ranges& sorted) {
    Ranges out;
    std::uint32_t next = 0;
    for (const auto& [low, high] : sorted) {
        if (low > next) {
            out.emplace_back(static_cast<char16_t>(next), static_cast<char16_t>(low - 1));
        }
        next = std::max<std::uint32_t>(next, static_cast<std::uint32_t>(high) + 1);
    }
    if (next <= 0xFFFF) {
        out.emplace_back(static_cast<char16_t>(next), char16_t{0xFFFF});
    }
    return out;
}

// Lower-case letters give the listed units, and upper-case letters, which sort below 'a', give
// their complement. The default branch serves 's' and 'S'.
Ranges class_escape_ranges(char16_t letter) {
    Ranges base;
    switch (letter) {
    case 'd':
    case 'D':
        base = {{'0', '9'}};
        break;
    case 'w':
    case 'W':
        base = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
        break;
    default:
        base = {{'\t', '\r'},     {' ', ' '},       {0xA0, 0xA0},     {0x1680, 0x1680},
                {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
                {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
        break;
    }
    return letter >= 'a' ? base : complement(base);
}

bool is_digit(char16_t c) {
    return c >= '0' && c <= '9';
}
bool is_octal(char16_t c) {
    return c >= '0' && c <= '7';
}
bool is_ascii_letter(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

class Parser {
public:
    Parser(std::u16string_view source, SetTable& sets) : s_(source), sets_(sets) { count_groups(); }

    // False when JavaScript refuses the source.
    bool parse(Node& root) {
        if (!disjunction(root)) {
            return false;
        }
        return pos_ == s_.size(); // a ")" left over
    }

    bool has_backreference() const { return backreference_; }
    std::uint32_t groups() const { return groups_; }
    // Whether the parse stopped at this matcher's own bound on nested groups (the depth is never
    // lowered once past it: the parse ends there).
    bool too_deep() const { return depth_ > kMaxGroupDepth; }

private:
    std::u16string_view s_;
    SetTable& sets_;
    std::size_t pos_ = 0;
    std::uint32_t groups_ = 0;
    std::uint32_t opened_ = 0; // capturing groups opened so far
    std::size_t depth_ = 0;    // groups open at `pos_`
    bool backreference_ = false;

    // A '(' not followed by '?' opens a capturing group. Whatever follows a backslash is skipped,
    // and a '(' inside a class is a member, not a group. The total has to be known first: in
    // "(a)\2(b)", the "\2" names a group that opens after it.
    void count_groups() {
        bool in_class = false;
        for (std::size_t i = 0; i < s_.size(); ++i) {
            const char16_t c = s_[i];
            if (c == '\\') {
                ++i;
            } else if (in_class) {
                in_class = c != ']';
            } else if (c == '[') {
                in_class = true;
            } else if (c == '(' && (i + 1 >= s_.size() || s_[i + 1] != '?')) {
                ++groups_;
            }
        }
    }

    bool at(char16_t c) const { return pos_ < s_.size() && s_[pos_] == c; }

    // A braced quantifier at `p`: "{n}", "{n,}" or "{n,m}"; its end and bounds.
    bool braced_at(std::size_t p, std::size_t& end, std::uint32_t& min, std::uint32_t& max) const {
        if (p >= s_.size() || s_[p] != '{') {
            return false;
        }
        std::size_t i = p + 1;
        const auto number = [&](std::uint32_t& value) {
            const std::size_t start = i;
            std::uint64_t v = 0;
            while (i < s_.size() && is_digit(s_[i])) {
                v = std::min<std::uint64_t>(v * 10 + (s_[i] - '0'), 0x7FFFFFFF);
                ++i;
            }
            value = static_cast<std::uint32_t>(v);
            return i > start;
        };
        if (!number(min)) {
            return false;
        }
        max = min;
        if (i < s_.size() && s_[i] == ',') {
            ++i;
            max = kUnbounded;
            std::uint32_t upper = 0;
            if (number(upper)) {
                max = upper;
            }
        }
        if (i >= s_.size() || s_[i] != '}') {
            return false;
        }
        end = i + 1;
        return true;
    }

    bool quantifier_follows() const {
        if (pos_ >= s_.size()) {
            return false;
        }
        const char16_t c = s_[pos_];
        std::size_t end = 0;
        std::uint32_t min = 0;
        std::uint32_t max = 0;
        return c == '*' || c == '+' || c == '?' || braced_at(pos_, end, min, max);
    }

    // Stops at a ')' or at the end without consuming it, and the caller checks which one it
    // expected. There is always at least one sequence, which may be empty: "a|" gives "a" and an
    // empty sequence.
    bool disjunction(Node& out) {
        out.kind = Node::Kind::Alternatives;
        for (;;) {
            Node sequence;
            sequence.kind = Node::Kind::Sequence;
            while (pos_ < s_.size() && s_[pos_] != '|' && s_[pos_] != ')') {
                if (!term(sequence)) {
                    return false;
                }
            }
            out.children.push_back(std::move(sequence));
            if (!at('|')) {
                return true;
            }
            ++pos_;
        }
    }

    // The unit is stored in canonical form, since the path's units are compared in that form.
    Node unit_node(char16_t c) const {
        Node node;
        node.kind = Node::Kind::Unit;
        node.unit = canonical_table()[c];
        return node;
    }

    Node set_node(Ranges members, bool inverted) {
        Node node;
        node.kind = Node::Kind::Set;
        node.set = sets_.intern(std::move(members), inverted);
        return node;
    }

    // A legacy octal escape at `pos_` (its first digit).
    char16_t octal() {
        // Reads one to three octal digits, and a third only when the first is 0 to 3, so the value
        // stays at or below 0377. "\101" gives 65. "\47" stops after two digits at 39. "\48" gives
        // 4 and leaves the "8" for the next atom.
        unsigned value = s_[pos_] - '0';
        ++pos_;
        if (pos_ < s_.size() && is_octal(s_[pos_])) {
            const bool three = value <= 3 && pos_ + 1 < s_.size() && is_octal(s_[pos_ + 1]);
            value = value * 8 + (s_[pos_] - '0');
            ++pos_;
            if (three) {
                value = value * 8 + (s_[pos_] - '0');
                ++pos_;
            }
        }
        return static_cast<char16_t>(value);
    }

    // The escapes that stand for one unit alike in and out of a class, from the letter after
    // the backslash at `pos_` (already past it); false when the letter is not one of them.
    bool character_escape(char16_t& unit) {
        const char16_t e = s_[pos_];
        switch (e) {
        case 'f':
            unit = 0x0C;
            break;
        case 'n':
            unit = 0x0A;
            break;
        case 'r':
            unit = 0x0D;
            break;
        case 't':
            unit = 0x09;
            break;
        case 'v':
            unit = 0x0B;
            break;
        case 'x':
        case 'u': {
            const std::size_t digits = e == 'x' ? 2 : 4;
            unsigned value = 0;
            bool hex = pos_ + digits < s_.size();
            for (std::size_t i = 1; hex && i <= digits; ++i) {
                const int v = hex_digit_value(s_[pos_ + i]);
                hex = v >= 0;
                value = value * 16 + static_cast<unsigned>(std::max(v, 0));
            }
            if (hex) {
                unit = static_cast<char16_t>(value);
                pos_ += digits;
            } else {
                unit = e;
            }
            break;
        }
        default:
            return false;
        }
        ++pos_;
        return true;
    }

    bool term(Node& sequence) {
        const char16_t c = s_[pos_];
        // Records how many groups were open before this atom, so that a quantifier knows which
        // groups its body holds. In "(a)(b(c))*", the starred atom holds groups 2 and 3.
        const std::uint32_t opened_before = opened_;
        Node atom;
        bool quantifiable = true;
        // Anchors and word boundaries take no quantifier, so "^*" is refused.
        if (c == '^' || c == '$') {
            atom.kind = c == '^' ? Node::Kind::Begin : Node::Kind::End;
            ++pos_;
            quantifiable = false;
        } else if (c == '\\' && pos_ + 1 < s_.size() &&
                   (s_[pos_ + 1] == 'b' || s_[pos_ + 1] == 'B')) {
            atom.kind = s_[pos_ + 1] == 'b' ? Node::Kind::Boundary : Node::Kind::NotBoundary;
            pos_ += 2;
            quantifiable = false;
        } else if (c == '(') {
            // Only "(?=", "(?!" and "(?:" are accepted, and none of them opens a capturing group.
            // Groups are numbered in the order of their '(', the same order count_groups counted
            // them in.
            ++pos_;
            bool look = false;
            bool capturing = true;
            if (at('?')) {
                capturing = false;
                if (pos_ + 1 >= s_.size()) {
                    return false;
                }
                const char16_t kind = s_[pos_ + 1];
                if (kind == '=' || kind == '!') {
                    look = true;
                    atom.negative = kind == '!';
                } else if (kind != ':') {
                    return false; // look-behinds and named groups: never in a rewritten line
                }
                pos_ += 2;
            }
            const std::uint32_t group = capturing ? ++opened_ : 0;
            // On this refusal depth_ stays above the bound, which is what too_deep reports.
            if (++depth_ > kMaxGroupDepth) {
                return false; // JavaScript too runs out of stack at some depth
            }
            Node inner;
            if (!disjunction(inner) || !at(')')) {
                return false;
            }
            --depth_;
            // The group number goes on the inner Alternatives node, which the matcher records when
            // its body matches. A look-ahead wraps that node in a Look node.
            inner.group = group;
            ++pos_;
            if (look) {
                atom.kind = Node::Kind::Look;
                atom.children.push_back(std::move(inner));
            } else {
                atom = std::move(inner);
            }
        } else if (c == '*' || c == '+' || c == '?') {
            return false; // nothing to repeat
        } else if (c == '{') {
            std::size_t end = 0;
            std::uint32_t min = 0;
            std::uint32_t max = 0;
            if (braced_at(pos_, end, min, max)) {
                return false;
            }
            atom = unit_node(c);
            ++pos_;
        } else if (c == '[') {
            if (!character_class(atom)) {
                return false;
            }
        } else if (c == '.') {
            // Stored as an inverted class: every unit except the line terminators.
            atom = set_node({{'\n', '\n'}, {'\r', '\r'}, {0x2028, 0x2029}}, true);
            ++pos_;
        } else if (c == '\\') {
            if (!atom_escape(atom)) {
                return false;
            }
        } else {
            atom = unit_node(c);
            ++pos_;
        }
        if (quantifier_follows()) {
            if (!quantifiable) {
                return false;
            }
            Node repeat;
            repeat.kind = Node::Kind::Repeat;
            const char16_t q = s_[pos_];
            // quantifier_follows has already checked that a full braced form is here, so the
            // result needs no check. "{5,2}" is refused because its bounds are out of order.
            if (q == '{') {
                std::size_t end = 0;
                braced_at(pos_, end, repeat.min, repeat.max);
                if (repeat.min > repeat.max) {
                    return false;
                }
                pos_ = end;
            } else {
                repeat.min = q == '+' ? 1 : 0;
                repeat.max = q == '?' ? 1 : kUnbounded;
                ++pos_;
            }
            if (at('?')) {
                ++pos_; // lazy: the same strings for a test
            }
            repeat.first_group = opened_before + 1;
            repeat.group_count = opened_ - opened_before;
            repeat.children.push_back(std::move(atom));
            atom = std::move(repeat);
        }
        sequence.children.push_back(std::move(atom));
        return true;
    }

    bool atom_escape(Node& atom) {
        if (pos_ + 1 >= s_.size()) {
            return false; // "\" at end of pattern
        }
        ++pos_;
        const char16_t e = s_[pos_];
        if (e == 'd' || e == 'D' || e == 's' || e == 'S' || e == 'w' || e == 'W') {
            atom = set_node(class_escape_ranges(e), false);
            ++pos_;
            return true;
        }
        // All the digits are read as one number, saturating at 0xFFFFFFFF. Up to the pattern's
        // group count, the number is a back-reference. Otherwise, in a pattern with two groups,
        // "\9" is the unit "9" and "\12" is the octal escape for 10.
        if (e >= '1' && e <= '9') {
            std::uint64_t number = 0;
            std::size_t i = pos_;
            while (i < s_.size() && is_digit(s_[i])) {
                number = std::min<std::uint64_t>(number * 10 + (s_[i] - '0'), 0xFFFFFFFF);
                ++i;
            }
            if (number <= groups_) {
                backreference_ = true;
                atom.kind = Node::Kind::Backreference;
                atom.group = static_cast<std::uint32_t>(number);
                pos_ = i;
                return true;
            }
            if (e >= '8') {
                atom = unit_node(e);
                ++pos_;
                return true;
            }
            atom = unit_node(octal());
            return true;
        }
        if (e == '0') {
            atom = unit_node(octal());
            return true;
        }
        // A control escape takes the letter's value mod 32, so "\cJ" is 10.
        if (e == 'c') {
            if (pos_ + 1 < s_.size() && is_ascii_letter(s_[pos_ + 1])) {
                atom = unit_node(static_cast<char16_t>(s_[pos_ + 1] % 32));
                pos_ += 2;
            } else {
                atom = unit_node('\\'); // the "c" is read next, as itself
            }
            return true;
        }
        // Any other escape stands for its letter, as "\." stands for ".".
        char16_t unit = 0;
        if (!character_escape(unit)) {
            unit = e;
            ++pos_;
        }
        atom = unit_node(unit);
        return true;
    }

    // One member of a class: a unit, or the ranges of a class escape.
    bool class_atom(char16_t& unit, Ranges& escape, bool& is_escape) {
        // Inside a class, "\b" is backspace, and "\0" to "\7" are always octal because a class
        // holds no back-references. "\c" also accepts a digit or '_' here: "[\c1]" holds unit 17.
        is_escape = false;
        if (s_[pos_] != '\\') {
            unit = s_[pos_++];
            return true;
        }
        if (pos_ + 1 >= s_.size()) {
            return false;
        }
        ++pos_;
        const char16_t e = s_[pos_];
        if (e == 'd' || e == 'D' || e == 's' || e == 'S' || e == 'w' || e == 'W') {
            escape = class_escape_ranges(e);
            is_escape = true;
            ++pos_;
            return true;
        }
        if (e == 'b') {
            unit = 0x08;
            ++pos_;
            return true;
        }
        if (is_octal(e)) {
            unit = octal();
            return true;
        }
        if (e == 'c') {
            if (pos_ + 1 < s_.size() &&
                (is_ascii_letter(s_[pos_ + 1]) || is_digit(s_[pos_ + 1]) || s_[pos_ + 1] == '_')) {
                unit = static_cast<char16_t>(s_[pos_ + 1] % 32);
                pos_ += 2;
            } else {
                unit = '\\'; // the "c" is read next, as itself
            }
            return true;
        }
        if (!character_escape(unit)) {
            unit = e;
            ++pos_;
        }
        return true;
    }

    bool character_class(Node& atom) {
        ++pos_;
        // A leading '^' inverts the class. "[]" holds nothing and matches no unit, while "[^]"
        // matches any unit.
        const bool inverted = at('^');
        if (inverted) {
            ++pos_;
        }
        Ranges members;
        for (;;) {
            if (pos_ >= s_.size()) {
                return false; // unterminated
            }
            if (s_[pos_] == ']') {
                ++pos_;
                break;
            }
            char16_t low = 0;
            Ranges low_escape;
            bool low_is_escape = false;
            if (!class_atom(low, low_escape, low_is_escape)) {
                return false;
            }
            // A '-' makes a range only when a member follows it. In "[a-]", the '-' is read as a
            // member on the next turn.
            if (at('-') && pos_ + 1 < s_.size() && s_[pos_ + 1] != ']') {
                ++pos_;
                char16_t high = 0;
                Ranges high_escape;
                bool high_is_escape = false;
                if (!class_atom(high, high_escape, high_is_escape)) {
                    return false;
                }
                if (low_is_escape || high_is_escape) {
                    // The browsers' reading: both members and the "-" itself.
                    for (const auto* part : {&low_escape, &high_escape}) {
                        members.insert(members.end(), part->begin(), part->end());
                    }
                    if (!low_is_escape) {
                        members.emplace_back(low, low);
                    }
                    if (!high_is_escape) {
                        members.emplace_back(high, high);
                    }
                    members.emplace_back(u'-', u'-');
                    continue;
                }
                // A plain range must run upward, so "[z-a]" is refused.
                if (low > high) {
                    return false; // range out of order
                }
                members.emplace_back(low, high);
                continue;
            }
            if (low_is_escape) {
                members.insert(members.end(), low_escape.begin(), low_escape.end());
            } else {
                members.emplace_back(low, low);
            }
        }
        atom = set_node(std::move(members), inverted);
        return true;
    }
};

} // namespace

// A refusal counts as TooDeep only when this matcher's group bound stopped the parse; any other
// refusal counts as Syntax.
std::expected<ParsedPattern, PatternRefusal> parse_js_pattern(std::u16string_view source,
                                                              SetTable& sets) {
    ParsedPattern out;
    Parser parser(source, sets);
    if (!parser.parse(out.root)) {
        return std::unexpected(parser.too_deep() ? PatternRefusal::TooDeep
                                                 : PatternRefusal::Syntax);
    }
    out.groups = parser.groups();
    out.backreference = parser.has_backreference();
    return out;
}

} // namespace wrenfold::git::ignore_rules_detail
