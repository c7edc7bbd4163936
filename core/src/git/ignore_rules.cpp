#include "git/ignore_rules.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <utf8proc.h>

#include "domain/ascii_text.h"

namespace wrenfold::git {
namespace {

// ---------------------------------------------------------------------------------------------
// Letters and white space as JavaScript reads them.

bool is_js_white_space(char16_t c) {
    return c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == ' ' || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool is_line_terminator(char16_t c) {
    return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

bool is_word_unit(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The units whose full upper case is longer than one unit ("\u00DF" is "SS"): a case-insensitive
// expression leaves them as they are, while utf8proc's simple mapping may name one letter.
bool upper_case_is_long(char32_t c) {
    constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x00DF, 0x00DF}, {0x0149, 0x0149}, {0x01F0, 0x01F0}, {0x0390, 0x0390}, {0x03B0, 0x03B0},
        {0x0587, 0x0587}, {0x1E96, 0x1E9A}, {0x1F50, 0x1F50}, {0x1F52, 0x1F52}, {0x1F54, 0x1F54},
        {0x1F56, 0x1F56}, {0x1F80, 0x1FAF}, {0x1FB2, 0x1FB4}, {0x1FB6, 0x1FB7}, {0x1FBC, 0x1FBC},
        {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FC7}, {0x1FCC, 0x1FCC}, {0x1FD2, 0x1FD3}, {0x1FD6, 0x1FD7},
        {0x1FE2, 0x1FE4}, {0x1FE6, 0x1FE7}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FF7}, {0x1FFC, 0x1FFC},
        {0xFB00, 0xFB06}, {0xFB13, 0xFB17}};
    return std::ranges::any_of(
        kRanges, [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// The unit a case-insensitive expression without the unicode flag compares `c` by: its upper
// case when that is one unit, unless that would make a unit beyond ASCII an ASCII one ("\u017F"
// stays). Surrogates, halves of a letter beyond the Basic Multilingual Plane, have no case.
char16_t canonical_of(char16_t c) {
    if (c < 0x80) {
        return c >= 'a' && c <= 'z' ? static_cast<char16_t>(c - 'a' + 'A') : c;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || upper_case_is_long(c)) {
        return c;
    }
    const auto upper = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
    return upper < 0x80 || upper > 0xFFFF ? c : static_cast<char16_t>(upper);
}

const std::array<char16_t, 0x10000>& canonical_table() {
    static const auto table = [] {
        std::array<char16_t, 0x10000> out{};
        for (std::size_t c = 0; c < out.size(); ++c) {
            out[c] = canonical_of(static_cast<char16_t>(c));
        }
        return out;
    }();
    return table;
}

// The units a case-insensitive comparison takes for another, in order.
const std::vector<char16_t>& changed_units() {
    static const auto units = [] {
        std::vector<char16_t> out;
        const auto& table = canonical_table();
        for (std::size_t c = 0; c < table.size(); ++c) {
            if (table[c] != c) {
                out.push_back(static_cast<char16_t>(c));
            }
        }
        return out;
    }();
    return units;
}

void append_code_point(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

std::string to_utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        std::array<utf8proc_uint8_t, 4> bytes{};
        const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes.data());
        out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The library's rewrite of a pattern line into an expression's source, one step per replacement
// it makes, in its order. Each step says the expression the library replaces.

using U16 = std::u16string;

bool is_escape_meta(char16_t c) {
    return c == '\\' || c == '$' || c == '.' || c == '|' || c == '*' || c == '+' || c == '(' ||
           c == ')' || c == '{' || c == '^';
}

// /((?:\\\\)*?)(\\?\s+)$/: a trailing run of white space goes; one a backslash escapes is one
// space.
U16 trim_trailing_space(const U16& s) {
    std::size_t w = s.size();
    while (w > 0 && is_js_white_space(s[w - 1])) {
        --w;
    }
    if (w == s.size()) {
        return s;
    }
    std::size_t b = 0;
    while (b < w && s[w - 1 - b] == '\\') {
        ++b;
    }
    U16 out = s.substr(0, w - b);
    out.append(b - b % 2, u'\\');
    if (b % 2 == 1) {
        out += u' ';
    }
    return out;
}

// /(\\+?)\s/g: backslashes before white space keep an even count, the white space one space.
U16 escaped_spaces(const U16& s) {
    U16 out;
    std::size_t p = 0;
    while (p < s.size()) {
        if (s[p] != '\\') {
            out += s[p++];
            continue;
        }
        std::size_t q = p;
        while (q < s.size() && s[q] == '\\') {
            ++q;
        }
        if (q < s.size() && is_js_white_space(s[q])) {
            out.append((q - p) - (q - p) % 2, u'\\');
            out += u' ';
            p = q + 1;
        } else {
            out.append(s, p, q - p);
            p = q;
        }
    }
    return out;
}

// /(^|[^\\]+)(\\\*)+(?=.+)/g: a run of escaped stars with something after it is one "[^\/]*".
U16 intermediate_stars(const U16& s) {
    const std::size_t n = s.size();
    const auto reps_at = [&](std::size_t at) {
        std::size_t k = 0;
        while (at + 2 * k + 1 < n && s[at + 2 * k] == '\\' && s[at + 2 * k + 1] == '*') {
            ++k;
        }
        return k;
    };
    // The reps kept once the look-ahead needs one unit that ends no line after them; 0 for none.
    const auto fitting = [&](std::size_t at, std::size_t k) -> std::size_t {
        if (k == 0) {
            return 0;
        }
        const std::size_t end = at + 2 * k;
        if (end < n && !is_line_terminator(s[end])) {
            return k;
        }
        return k - 1;
    };
    U16 out;
    std::size_t copied = 0;
    std::size_t p = 0;
    while (p < n) {
        if (p == 0) {
            if (const std::size_t k = fitting(0, reps_at(0)); k > 0) {
                out += u"[^\\/]*";
                p = copied = 2 * k;
                continue;
            }
        }
        if (s[p] == '\\') {
            ++p;
            continue;
        }
        std::size_t e = p;
        while (e < n && s[e] != '\\') {
            ++e;
        }
        if (const std::size_t k = fitting(e, reps_at(e)); k > 0) {
            out.append(s, copied, e - copied);
            out += u"[^\\/]*";
            p = copied = e + 2 * k;
            continue;
        }
        p = e;
    }
    out.append(s, copied, n - copied);
    return out;
}

bool in_zero_to_z(char16_t c) {
    return c >= '0' && c <= 'z';
}

// /([0-z])-([0-z])/g: a reversed range of two such ends goes.
U16 sanitize_range(std::u16string_view range) {
    U16 out;
    std::size_t p = 0;
    while (p < range.size()) {
        if (p + 2 < range.size() && in_zero_to_z(range[p]) && range[p + 1] == '-' &&
            in_zero_to_z(range[p + 2])) {
            if (range[p] <= range[p + 2]) {
                out.append(range.substr(p, 3));
            }
            p += 3;
        } else {
            out += range[p++];
        }
    }
    return out;
}

// /(\\)?\[([^\]/]*?)(\\*)($|\])/g: bracket classes.
U16 bracket_classes(const U16& s) {
    const std::size_t n = s.size();
    U16 out;
    std::size_t p = 0;
    while (p < n) {
        bool lead = false;
        std::size_t q = 0;
        if (s[p] == '\\' && p + 1 < n && s[p + 1] == '[') {
            lead = true;
            q = p + 1;
        } else if (s[p] == '[') {
            q = p;
        } else {
            out += s[p++];
            continue;
        }
        bool matched = false;
        std::size_t r = q + 1;
        std::size_t t = 0;
        for (;; ++r) {
            t = r;
            while (t < n && s[t] == '\\') {
                ++t;
            }
            if (t == n || s[t] == ']') {
                matched = true;
                break;
            }
            if (s[r] == ']' || s[r] == '/') {
                break;
            }
        }
        if (!matched) {
            out += s[p++];
            continue;
        }
        const std::u16string_view range(s.data() + q + 1, r - q - 1);
        const std::size_t escapes = t - r;
        const bool closed = t < n;
        if (lead) {
            out += u"\\[";
            out.append(range);
            out.append(escapes - escapes % 2, u'\\');
            if (closed) {
                out += u']';
            }
        } else if (closed && escapes % 2 == 0) {
            out += u'[';
            out += sanitize_range(range);
            out.append(escapes, u'\\');
            out += u']';
        } else {
            out += u"[]";
        }
        p = closed ? t + 1 : t;
    }
    return out;
}

bool has_inner_slash(std::u16string_view pattern) {
    const std::size_t slash = pattern.find(u'/');
    return slash != std::u16string_view::npos && slash + 1 < pattern.size();
}

} // namespace

std::u16string ignore_regex_source(std::u16string_view pattern) {
    U16 s(pattern);
    // /^\uFEFF/
    if (!s.empty() && s[0] == 0xFEFF) {
        s.erase(0, 1);
    }
    s = trim_trailing_space(s);
    s = escaped_spaces(s);
    // /[\\$.|*+(){^]/g
    {
        U16 out;
        for (const char16_t c : s) {
            if (is_escape_meta(c)) {
                out += u'\\';
            }
            out += c;
        }
        s = std::move(out);
    }
    // /(?!\\)\?/g: every "?" (the look-ahead looks at the "?" itself).
    {
        U16 out;
        for (const char16_t c : s) {
            if (c == '?') {
                out += u"[^/]";
            } else {
                out += c;
            }
        }
        s = std::move(out);
    }
    // /^\//
    if (!s.empty() && s[0] == '/') {
        s[0] = '^';
    }
    // /\//g
    {
        U16 out;
        for (const char16_t c : s) {
            if (c == '/') {
                out += u"\\/";
            } else {
                out += c;
            }
        }
        s = std::move(out);
    }
    // /^\^*\\\*\\\*\\\//
    {
        std::size_t k = 0;
        while (k < s.size() && s[k] == '^') {
            ++k;
        }
        if (std::u16string_view(s).substr(k).starts_with(u"\\*\\*\\/")) {
            s = U16(u"^(?:.*\\/)?") + s.substr(k + 6);
        }
    }
    // /^(?=[^^])/, decided on the pattern as it came.
    if (!s.empty() && s[0] != '^') {
        s = (has_inner_slash(pattern) ? U16(u"^") : U16(u"(?:^|\\/)")) + s;
    }
    // /\\\/\\\*\\\*(?=\\\/|$)/g
    {
        const std::u16string_view in(s);
        U16 out;
        std::size_t p = 0;
        while (p < in.size()) {
            if (in.substr(p).starts_with(u"\\/\\*\\*") &&
                (p + 6 == in.size() || in.substr(p + 6).starts_with(u"\\/"))) {
                out += p + 6 < in.size() ? u"(?:\\/[^\\/]+)*" : u"\\/.+";
                p += 6;
            } else {
                out += in[p++];
            }
        }
        s = std::move(out);
    }
    s = intermediate_stars(s);
    // /\\\\\\(?=[$.|*+(){^])/g
    {
        U16 out;
        std::size_t p = 0;
        while (p < s.size()) {
            if (p + 3 < s.size() && s[p] == '\\' && s[p + 1] == '\\' && s[p + 2] == '\\' &&
                s[p + 3] != '\\' && is_escape_meta(s[p + 3])) {
                out += u'\\';
                p += 3;
            } else {
                out += s[p++];
            }
        }
        s = std::move(out);
    }
    // /\\\\/g
    {
        U16 out;
        std::size_t p = 0;
        while (p < s.size()) {
            if (p + 1 < s.size() && s[p] == '\\' && s[p + 1] == '\\') {
                out += u'\\';
                p += 2;
            } else {
                out += s[p++];
            }
        }
        s = std::move(out);
    }
    s = bracket_classes(s);
    // /(?:[^*])$/
    if (!s.empty() && s.back() != '*') {
        s += s.back() == '/' ? u"$" : u"(?=$|\\/$)";
    }
    // /(\^|\\\/)?\\\*$/
    if (std::u16string_view(s).ends_with(u"\\*")) {
        const std::size_t n = s.size();
        if (n >= 4 && s[n - 4] == '\\' && s[n - 3] == '/') {
            s = s.substr(0, n - 4) + u"\\/[^/]+(?=$|\\/$)";
        } else if (n >= 3 && s[n - 3] == '^') {
            s = s.substr(0, n - 3) + u"^[^/]+(?=$|\\/$)";
        } else {
            s = s.substr(0, n - 2) + u"[^/]*(?=$|\\/$)";
        }
    }
    return s;
}

std::u16string utf16_as_node_decodes(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    char32_t code_point = 0;
    int needed = 0;
    int seen = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            if (b <= 0x7F) {
                out += static_cast<char16_t>(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
                code_point = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                lower = b == 0xE0 ? 0xA0 : 0x80;
                upper = b == 0xED ? 0x9F : 0xBF;
                needed = 2;
                code_point = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                lower = b == 0xF0 ? 0x90 : 0x80;
                upper = b == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
                code_point = b & 0x07;
            } else {
                out += char16_t{0xFFFD};
            }
            continue;
        }
        if (b < lower || b > upper) {
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out += char16_t{0xFFFD};
            --i; // the byte starts afresh
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (b & 0x3F);
        if (++seen == needed) {
            append_code_point(out, code_point);
            needed = seen = 0;
        }
    }
    if (needed != 0) {
        out += char16_t{0xFFFD};
    }
    return out;
}

// Named, not anonymous: the compiled rules of a public class hold these types.
namespace ignore_rules_detail {

// ---------------------------------------------------------------------------------------------
// The expressions, read as JavaScript reads a pattern without the unicode flag (with the web
// browsers' additions), and matched by a simulation of all their states at once.

constexpr std::uint32_t kUnbounded = std::numeric_limits<std::uint32_t>::max();
// Folder verdicts kept for one file; beyond this they are asked again.
constexpr std::size_t kMaxKeptFolders = std::size_t{1} << 17;
// Groups one inside another a line may open; the matcher's recursion follows them.
constexpr std::size_t kMaxGroupDepth = 2000;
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

    std::uint32_t intern(Ranges members, bool inverted) {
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
            std::uint32_t start = low;
            for (auto it = std::ranges::lower_bound(changed, low);
                 it != changed.end() && *it <= high; ++it) {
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
};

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
    // Whether the parse stopped at this matcher's own bound on nested groups.
    bool too_deep() const { return depth_ > kMaxGroupDepth; }

private:
    std::u16string_view s_;
    SetTable& sets_;
    std::size_t pos_ = 0;
    std::uint32_t groups_ = 0;
    std::uint32_t opened_ = 0; // capturing groups opened so far
    std::size_t depth_ = 0;    // groups open at `pos_`
    bool backreference_ = false;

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
        const std::uint32_t opened_before = opened_;
        Node atom;
        bool quantifiable = true;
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
            if (++depth_ > kMaxGroupDepth) {
                return false; // JavaScript too runs out of stack at some depth
            }
            Node inner;
            if (!disjunction(inner) || !at(')')) {
                return false;
            }
            --depth_;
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
        if (e == 'c') {
            if (pos_ + 1 < s_.size() && is_ascii_letter(s_[pos_ + 1])) {
                atom = unit_node(static_cast<char16_t>(s_[pos_ + 1] % 32));
                pos_ += 2;
            } else {
                atom = unit_node('\\'); // the "c" is read next, as itself
            }
            return true;
        }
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

// ---------------------------------------------------------------------------------------------

struct Rule {
    std::uint32_t start = 0; // first instruction
    std::uint32_t end = 0;   // past its last
    bool negative = false;
    std::u16string literal; // units (compared by) every match holds in a row
    // An expression with back-references, matched by backtracking as JavaScript matches it
    // (no instructions then).
    std::shared_ptr<const Node> backtracked;
    std::uint32_t groups = 0;
};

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

    bool word_at(std::size_t i) const { return i < raw_.size() && is_word_unit(raw_[i]); }

    bool sequence(const std::vector<Node>& nodes, std::size_t index, std::size_t pos,
                  Captures& captures, const Continuation& next) {
        if (index == nodes.size()) {
            return next(pos, captures);
        }
        return match(nodes[index], pos, captures, [&](std::size_t at, Captures& now) {
            return sequence(nodes, index + 1, at, now, next);
        });
    }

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

class Emitter {
public:
    explicit Emitter(std::vector<Inst>& code) : code_(code) {}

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
        case Node::Kind::Repeat: {
            const Node& body = node.children.front();
            for (std::uint32_t i = 0; i < node.min; ++i) {
                if (!emit(body, limit)) {
                    return false;
                }
            }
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
            for (const std::size_t split : splits) {
                code_[split].b = here();
            }
            return true;
        }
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
    std::uint32_t here() const { return static_cast<std::uint32_t>(code_.size()); }
};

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

// The states of a program alive at one place in the input, each once.
class StateSet {
public:
    explicit StateSet(std::size_t size) : dense_(size), sparse_(size) {}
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

struct Machine {
    const std::vector<Inst>& code;
    const std::vector<SetTable::Set>& sets;
    std::u16string_view raw;
    std::u16string_view canonical;

    bool word_at(std::size_t i) const { return i < raw.size() && is_word_unit(raw[i]); }

    // Whether the program [start, end) matches at `from` (anchored) or anywhere from it on.
    bool run(std::uint32_t start, std::uint32_t end, std::size_t from, bool anchored) const {
        const std::size_t size = end - start;
        StateSet current(size);
        StateSet next(size);
        std::vector<std::uint32_t> stack;
        bool matched = false;
        const auto add = [&](StateSet& set, std::uint32_t pc, std::size_t i) {
            stack.push_back(pc);
            while (!stack.empty() && !matched) {
                const std::uint32_t at = stack.back();
                stack.pop_back();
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
                    const bool boundary = (i > 0 && word_at(i - 1)) != word_at(i);
                    if (boundary == (inst.op == Op::Boundary)) {
                        stack.push_back(at + 1);
                    }
                    break;
                }
                case Op::Look: {
                    std::vector<std::uint32_t> saved;
                    saved.swap(stack);
                    const bool found = run(inst.a, inst.b, i, true);
                    stack.swap(saved);
                    if (found != inst.negative) {
                        stack.push_back(inst.b);
                    }
                    break;
                }
                }
            }
            stack.clear();
        };
        for (std::size_t i = from;; ++i) {
            if (!anchored || i == from) {
                add(current, start, i);
            }
            if (matched) {
                return true;
            }
            if (i == raw.size() || current.size() == 0) {
                return false;
            }
            next.clear();
            const char16_t c = canonical[i];
            for (std::size_t k = 0; k < current.size(); ++k) {
                const std::uint32_t pc = start + current[k];
                const Inst& inst = code[pc];
                const bool takes = (inst.op == Op::Unit && inst.a == c) ||
                                   (inst.op == Op::Set && sets[inst.a].contains(c));
                if (takes) {
                    add(next, pc + 1, i + 1);
                    if (matched) {
                        return true;
                    }
                }
            }
            std::swap(current, next);
        }
    }
};

bool check_pattern(std::u16string_view pattern) {
    if (pattern.empty() || std::ranges::all_of(pattern, is_js_white_space)) {
        return false;
    }
    // /(?:[^\\]|^)\\$/
    if (pattern.back() == '\\' && (pattern.size() == 1 || pattern[pattern.size() - 2] != '\\')) {
        return false;
    }
    return pattern.front() != '#';
}

} // namespace ignore_rules_detail

struct IgnoreRules::Compiled {
    ignore_rules_detail::SetTable sets;
    std::vector<ignore_rules_detail::Inst> code;
    std::vector<ignore_rules_detail::Rule> rules;
    std::vector<std::string> uncompilable;
    std::vector<std::string> too_deep;
    // Rules by the first unit or two of their literal; rules without one are always tried.
    std::vector<std::uint32_t> always;
    std::unordered_map<char16_t, std::vector<std::uint32_t>> by_unit;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> by_pair;

    mutable std::mutex mutex;
    mutable std::unordered_map<std::u16string, bool> folders;

    bool test_one(std::u16string_view path) const;
};

bool IgnoreRules::Compiled::test_one(std::u16string_view path) const {
    using namespace ignore_rules_detail;
    const auto& table = canonical_table();
    std::u16string canonical(path);
    for (char16_t& c : canonical) {
        c = table[c];
    }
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
    std::vector<std::uint32_t> candidates = always;
    for (const std::uint64_t key : keys) {
        if (key < 0x10000) {
            if (const auto found = by_unit.find(static_cast<char16_t>(key));
                found != by_unit.end()) {
                candidates.insert(candidates.end(), found->second.begin(), found->second.end());
            }
        } else if (const auto found = by_pair.find(static_cast<std::uint32_t>(key));
                   found != by_pair.end()) {
            candidates.insert(candidates.end(), found->second.begin(), found->second.end());
        }
    }
    std::ranges::sort(candidates, std::greater<>());
    const auto [first, last] = std::ranges::unique(candidates);
    candidates.erase(first, last);
    const Machine machine{code, sets.sets, path, canonical};
    // The last rule that matches decides (the library skips only rules that would not change
    // its verdict).
    for (const std::uint32_t index : candidates) {
        const Rule& rule = rules[index];
        if (!rule.literal.empty() &&
            std::u16string_view(canonical).find(rule.literal) == std::u16string_view::npos) {
            continue;
        }
        const bool found =
            rule.backtracked
                ? Backtracker(sets.sets, path, canonical).search(*rule.backtracked, rule.groups)
                : machine.run(rule.start, rule.end, 0, false);
        if (found) {
            return !rule.negative;
        }
    }
    return false;
}

IgnoreRules::IgnoreRules() : compiled_(std::make_unique<Compiled>()) {}
IgnoreRules::~IgnoreRules() = default;
IgnoreRules::IgnoreRules(IgnoreRules&&) noexcept = default;
IgnoreRules& IgnoreRules::operator=(IgnoreRules&&) noexcept = default;

IgnoreRules IgnoreRules::compile(std::string_view text) {
    using namespace ignore_rules_detail;
    IgnoreRules out;
    Compiled& compiled = *out.compiled_;
    const std::u16string all = utf16_as_node_decodes(text);
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(u'\n', start);
        if (end == std::u16string::npos) {
            end = all.size();
        }
        std::u16string_view line(all.data() + start, end - start);
        if (end < all.size() && line.ends_with(u'\r')) {
            line.remove_suffix(1);
        }
        start = end + 1;
        if (!check_pattern(line)) {
            continue;
        }
        std::u16string_view pattern = line;
        Rule rule;
        if (pattern.starts_with(u'!')) {
            rule.negative = true;
            pattern.remove_prefix(1);
        }
        std::u16string unescaped(pattern);
        if (unescaped.starts_with(u"\\!") || unescaped.starts_with(u"\\#")) {
            unescaped.erase(0, 1);
        }
        const std::u16string source = ignore_regex_source(unescaped);
        Node root;
        Parser parser(source, compiled.sets);
        if (!parser.parse(root)) {
            (parser.too_deep() ? compiled.too_deep : compiled.uncompilable)
                .push_back(to_utf8(line));
            continue;
        }
        const std::size_t code_start = compiled.code.size();
        Emitter emitter(compiled.code);
        if (parser.has_backreference() || !emitter.emit(root, code_start + kMaxRuleInstructions)) {
            // Back-references, or counted repeats too many to write out: matched by backtracking.
            compiled.code.resize(code_start);
            rule.groups = parser.groups();
            rule.backtracked = std::make_shared<const Node>(std::move(root));
        } else {
            compiled.code.push_back({Op::Match, false, 0, 0});
            rule.start = static_cast<std::uint32_t>(code_start);
            rule.end = static_cast<std::uint32_t>(compiled.code.size());
        }
        std::u16string run;
        collect_literal(rule.backtracked ? *rule.backtracked : root, run, rule.literal);
        if (run.size() > rule.literal.size()) {
            rule.literal = run;
        }
        const auto index = static_cast<std::uint32_t>(compiled.rules.size());
        if (rule.literal.empty()) {
            compiled.always.push_back(index);
        } else if (rule.literal.size() == 1) {
            compiled.by_unit[rule.literal[0]].push_back(index);
        } else {
            compiled.by_pair[(std::uint32_t{rule.literal[0]} << 16) | rule.literal[1]].push_back(
                index);
        }
        compiled.rules.push_back(std::move(rule));
    }
    return out;
}

const std::vector<std::string>& IgnoreRules::uncompilable() const {
    return compiled_->uncompilable;
}

const std::vector<std::string>& IgnoreRules::too_deep() const {
    return compiled_->too_deep;
}

bool IgnoreRules::ignores(std::string_view path) const {
    using namespace ignore_rules_detail;
    const Compiled& compiled = *compiled_;
    const std::u16string units = utf16_as_node_decodes(path);
    std::size_t slash = units.find(u'/');
    while (slash != std::u16string::npos) {
        const std::u16string folder = units.substr(0, slash + 1);
        bool left_out = false;
        {
            const std::lock_guard lock(compiled.mutex);
            const auto found = compiled.folders.find(folder);
            if (found != compiled.folders.end()) {
                left_out = found->second;
            } else {
                left_out = compiled.test_one(folder);
                if (compiled.folders.size() >= kMaxKeptFolders) {
                    compiled.folders.clear();
                }
                compiled.folders.emplace(folder, left_out);
            }
        }
        if (left_out) {
            return true;
        }
        slash = units.find(u'/', slash + 1);
    }
    return compiled.test_one(units);
}

} // namespace wrenfold::git
