/*
 * Turns one ignore-file pattern line, given as UTF-16 units, into the source of a regular
 * expression by replaying a fixed series of textual replacements. Each helper or braced block
 * reproduces one replacement, named by the expression in the comment above it. Each step reads the
 * string s as the previous step left it: stars and slashes are recognised in their escaped forms,
 * and the backslash steps undo escapes that earlier steps added. ignore_regex_source is the only
 * function the other files can reach.
 */
#include "git/ignore_rules.h"

#include <string>
#include <string_view>
#include <utility>

#include "git/ignore_rules/js_text.h"

namespace wrenfold::git {
namespace {

using ignore_rules_detail::is_js_white_space;
using ignore_rules_detail::is_line_terminator;

// ---------------------------------------------------------------------------------------------
// The library's rewrite of a pattern line into an expression's source, one step per replacement
// it makes, in its order. Each step says the expression the library replaces.

using U16 = std::u16string;

// Only these units get a backslash. Others, such as '[' and '?', are left for later steps.
bool is_escape_meta(char16_t c) {
    return c == '\\' || c == '$' || c == '.' || c == '|' || c == '*' || c == '+' || c == '(' ||
           c == ')' || c == '{' || c == '^';
}

// /((?:\\\\)*?)(\\?\s+)$/: a trailing run of white space goes; one a backslash escapes is one
// space.
U16 trim_trailing_space(const U16& s) {
    // w ends up at the first unit of the trailing white space.
    std::size_t w = s.size();
    while (w > 0 && is_js_white_space(s[w - 1])) {
        --w;
    }
    if (w == s.size()) {
        return s;
    }
    // The count of backslashes just before that white space decides the result. An even count is
    // kept and the white space goes; an odd count loses one backslash and leaves one space. For
    // example, "a\" followed by two spaces becomes "a ", while "a\\" followed by a space becomes
    // "a\\".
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
        // Before white space, backslashes are cut to an even count and the white-space unit
        // becomes one space; for example, three backslashes and a tab become two backslashes and a
        // space. Backslashes elsewhere are copied as they are.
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
    // After the meta escaping every star reads as a backslash-star pair, so this step looks for
    // runs of such pairs at the start or right after a stretch of non-backslash units.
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
        // The look-ahead needs a unit that is not a line terminator after the run. When the run
        // reaches the end instead, the last pair is left for the look-ahead: "a\*\*" becomes
        // "a[^\/]*\*", and a run of one pair is left unchanged.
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
        // A backslash that did not begin a replaced run is stepped over, and the next stretch of
        // non-backslash units is tried.
        if (s[p] == '\\') {
            ++p;
            continue;
        }
        std::size_t e = p;
        while (e < n && s[e] != '\\') {
            ++e;
        }
        // e ends a stretch of non-backslash units, so a run starting there is preceded by at least
        // one of them, as [^\\]+ requires.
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
            // Only ranges whose two ends both lie in '0' to 'z' are checked. A reversed one such
            // as "z-a" is dropped whole, while "a-z" and "a-a" stay.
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
    // Finds a '[' or an escaped "\[" and then looks for the nearest end of the class.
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
        // Each step first skips the backslashes from r and succeeds at a ']' or at the end of the
        // string. Otherwise unit r must be something other than ']' or '/' for the range to extend
        // past it.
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
        // An escaped opening stays escaped with its range, its trailing backslashes cut to an even
        // count, and its ']' kept if it had one.
        if (lead) {
            out += u"\\[";
            out.append(range);
            out.append(escapes - escapes % 2, u'\\');
            if (closed) {
                out += u']';
            }
        } else if (closed && escapes % 2 == 0) {
            // A class is kept only if it closes after an even count of backslashes, so its ']' is
            // not escaped. Any other opening becomes "[]", which matches nothing.
            out += u'[';
            out += sanitize_range(range);
            out.append(escapes, u'\\');
            out += u']';
        } else {
            out += u"[]";
        }
        // The scan resumes past the ']' when there was one.
        p = closed ? t + 1 : t;
    }
    return out;
}

// A slash counts only when something follows it, so "dir/" still matches at any depth, while
// "/dir" or "a/b" match only from the start.
bool has_inner_slash(std::u16string_view pattern) {
    const std::size_t slash = pattern.find(u'/');
    return slash != std::u16string_view::npos && slash + 1 < pattern.size();
}

} // namespace

std::u16string ignore_regex_source(std::u16string_view pattern) {
    U16 s(pattern);
    // /^\uFEFF/
    if (!s.empty() && s[0] == 0xFEFF) {
        // A leading byte-order mark, U+FEFF, is dropped before any other step.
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
        // A leading slash anchors the pattern at the start; it becomes '^' here, before the other
        // slashes are escaped.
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
        // The anchor is chosen from the pattern as given, not from s. For example, "foo" becomes
        // "(?:^|\/)foo" and matches after any slash, while "a/b" matches only from the start.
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
            // A pattern's own escape of a metacharacter, such as "\$", reads as three backslashes
            // and '$' at this point. They shrink to one, leaving "\$", which matches a literal
            // dollar sign.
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
        // Each remaining pair of backslashes becomes one; a pattern's "\\", four units after the
        // escaping, thus comes back to an escaped backslash that matches one.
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
        // A final slash must end the path. Any other last unit may end the path or be followed by
        // one final slash.
        s += s.back() == '/' ? u"$" : u"(?=$|\\/$)";
    }
    // /(\^|\\\/)?\\\*$/
    if (std::u16string_view(s).ends_with(u"\\*")) {
        // A trailing escaped star needs at least one non-slash unit after a slash or straight
        // after the start anchor, and none elsewhere. For example, "foo*" becomes
        // "(?:^|\/)foo[^/]*(?=$|\/$)".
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

} // namespace wrenfold::git
