#include "protocol/json_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "domain/ascii_text.h"
#include "domain/unicode_text.h"
#include "protocol/json_codec.h"
#include "protocol/json_writers.h"

namespace wrenfold {
namespace {

bool is_json_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The four hex digits at `at`, or -1.
int code_unit_at(std::string_view text, std::size_t at) {
    if (text.size() - at < 4) {
        return -1;
    }
    int unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hex_digit_value(static_cast<unsigned char>(text[at + i]));
        if (digit < 0) {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high_surrogate(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Writes the UTF-8 form of a code point into `out`, which holds four bytes; returns its length.
std::size_t encode_code_point(std::uint32_t point, char* out) {
    if (point < 0x80) {
        out[0] = static_cast<char>(point);
        return 1;
    }
    if (point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (point >> 6));
        out[1] = static_cast<char>(0x80 | (point & 0x3F));
        return 2;
    }
    if (point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (point >> 12));
        out[1] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (point >> 18));
    out[1] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (point & 0x3F));
    return 4;
}

// The byte a one-letter escape stands for: "\b" is a backspace, "\/" a slash, and so on.
char escaped_byte(char kind) {
    switch (kind) {
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    default: // '"', '\\' and '/' stand for themselves
        return kind;
    }
}

// Feeds a checked string value to `sink` decoded, as pieces: runs of bytes written as they are
// and the bytes of one escape at a time, so no piece ends inside a UTF-8 sequence. Stops early
// when the sink answers false.
template <typename Sink> void decode_string(std::string_view string_text, Sink&& sink) {
    const std::string_view inner = string_text.substr(1, string_text.size() - 2);
    std::size_t run = 0;
    std::size_t at = 0;
    std::array<char, 4> escaped{};
    while (at < inner.size()) {
        if (inner[at] != '\\') {
            ++at;
            continue;
        }
        if (at > run && !sink(inner.substr(run, at - run))) {
            return;
        }
        const char kind = inner[at + 1];
        at += 2;
        std::size_t length = 1;
        if (kind == 'u') {
            auto point = static_cast<std::uint32_t>(code_unit_at(inner, at));
            at += 4;
            if (is_high_surrogate(static_cast<int>(point))) {
                const auto low = static_cast<std::uint32_t>(code_unit_at(inner, at + 2));
                at += 6;
                point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
            }
            length = encode_code_point(point, escaped.data());
        } else {
            escaped[0] = escaped_byte(kind);
        }
        if (!sink(std::string_view(escaped.data(), length))) {
            return;
        }
        run = at;
    }
    if (at > run) {
        sink(inner.substr(run, at - run));
    }
}

// `at` is on the opening quote; the answer is just past the closing one.
std::size_t skip_string(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '"') {
            return at + 1;
        }
    }
    return text.size();
}

// `at` is on the first byte of a value; the answer is just past its last byte.
std::size_t skip_value(std::string_view text, std::size_t at) {
    const char first = text[at];
    if (first == '"') {
        return skip_string(text, at);
    }
    if (first == '{' || first == '[') {
        std::size_t depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                at = skip_string(text, at);
                continue;
            }
            ++at;
            if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                break;
            }
        }
        return at;
    }
    while (at < text.size() && !is_json_white_space(text[at]) && text[at] != ',' &&
           text[at] != '}' && text[at] != ']' && text[at] != '\0') {
        ++at;
    }
    return at;
}

std::size_t skip_white_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_json_white_space(text[at])) {
        ++at;
    }
    return at;
}

// A number as a mantissa of digits and a decimal exponent, "[-]<digits>e<exponent>", that reads
// as the same double as the number itself: a mantissa longer than a double can need to round
// correctly is cut, with one extra digit standing for whatever non-zero digits were cut, so a
// number of any length is read exactly from a few hundred bytes. Having no decimal point, the
// form reads the same in every locale.
std::string shortened_number(std::string_view number) {
    constexpr std::size_t kKeptDigits = 800;
    constexpr std::int64_t kSaturated = 1'000'000'000;
    std::string digits(number.substr(0, number[0] == '-' ? 1 : 0));
    std::size_t at = digits.size();
    std::int64_t exponent = 0;
    bool in_fraction = false;
    bool cut_non_zero = false;
    std::size_t significant = 0;
    for (; at < number.size() && number[at] != 'e' && number[at] != 'E'; ++at) {
        if (number[at] == '.') {
            in_fraction = true;
            continue;
        }
        if (in_fraction) {
            --exponent;
        }
        if (significant == 0 && number[at] == '0') {
            continue;
        }
        if (significant < kKeptDigits) {
            digits += number[at];
        } else {
            cut_non_zero = cut_non_zero || number[at] != '0';
            ++exponent;
        }
        ++significant;
    }
    if (cut_non_zero) {
        digits += '1';
        --exponent;
    }
    if (significant == 0) {
        digits += '0';
    }
    if (at < number.size()) {
        ++at;
        const bool negative = number[at] == '-';
        at += (number[at] == '-' || number[at] == '+') ? 1 : 0;
        std::int64_t written = 0;
        for (; at < number.size(); ++at) {
            written = std::min<std::int64_t>(written * 10 + (number[at] - '0'), kSaturated);
        }
        exponent += negative ? -written : written;
    }
    return fmt::format("{}e{}", digits, exponent);
}

double json_number_value(std::string_view number) {
    return std::strtod(shortened_number(number).c_str(), nullptr);
}

// Whether the parser, which reads every number that is not a 64-bit integer as a double, finds
// the number finite. Plain integers of fewer than 300 digits always are.
bool number_is_finite(std::string_view number) {
    if (number.find_first_of(".eE") == std::string_view::npos && number.size() < 300) {
        return true;
    }
    return std::isfinite(json_number_value(number));
}

// The checker of `is_json_text`: one pass, no recursion, the open containers kept as a string of
// closing brackets no longer than the nesting limit.
class TextChecker {
public:
    explicit TextChecker(std::string_view text) : text_(text) {}

    bool check() {
        if (!text_.empty() && static_cast<unsigned char>(text_[0]) == 0xEF) {
            if (!text_.starts_with("\xEF\xBB\xBF")) {
                return false;
            }
            at_ = 3;
        }
        if (!value()) {
            return false;
        }
        for (;;) {
            at_ = skip_white_space(text_, at_);
            if (open_ == 0) {
                return at_ == text_.size() || text_[at_] == '\0';
            }
            if (at_ == text_.size()) {
                return false;
            }
            const char c = text_[at_++];
            if (c == closers_[open_ - 1]) {
                --open_;
            } else if (c != ',') {
                return false;
            } else if (closers_[open_ - 1] == '}' ? !key() || !value() : !value()) {
                return false;
            }
        }
    }

private:
    // A value after optional white space; a container is opened and, when empty, closed again,
    // while its members are left to the loop of `check`.
    bool value() {
        at_ = skip_white_space(text_, at_);
        if (at_ == text_.size()) {
            return false;
        }
        const char c = text_[at_];
        if (c == '{' || c == '[') {
            if (open_ + 1 >= kMaxJsonNesting) {
                return false;
            }
            closers_[open_++] = c == '{' ? '}' : ']';
            at_ = skip_white_space(text_, at_ + 1);
            if (at_ < text_.size() && text_[at_] == closers_[open_ - 1]) {
                ++at_;
                --open_;
                return true;
            }
            return c == '{' ? key() && value() : value();
        }
        if (c == '"') {
            return string();
        }
        if (c == '-' || is_digit(c)) {
            return number();
        }
        for (const std::string_view literal : {"true", "false", "null"}) {
            if (c == literal[0]) {
                if (!text_.substr(at_).starts_with(literal)) {
                    return false;
                }
                at_ += literal.size();
                return true;
            }
        }
        return false;
    }

    // A member's name and its colon, after optional white space.
    bool key() {
        at_ = skip_white_space(text_, at_);
        if (at_ == text_.size() || text_[at_] != '"' || !string()) {
            return false;
        }
        at_ = skip_white_space(text_, at_);
        if (at_ == text_.size() || text_[at_] != ':') {
            return false;
        }
        ++at_;
        return true;
    }

    bool string() {
        ++at_;
        while (at_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c == '\\') {
                if (!escape()) {
                    return false;
                }
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                ++at_;
            } else {
                const DecodedChar decoded = decode_utf8_at(text_, at_);
                const std::size_t length = decoded.valid ? decoded.length : 0;
                if (length == 0) {
                    return false;
                }
                at_ += length;
            }
        }
        return false;
    }

    // `at_` is on the backslash.
    bool escape() {
        if (text_.size() - at_ < 2) {
            return false;
        }
        const char kind = text_[at_ + 1];
        at_ += 2;
        if (kind != 'u') {
            return std::string_view(R"("\/bfnrt)").find(kind) != std::string_view::npos;
        }
        const int unit = code_unit_at(text_, at_);
        at_ += 4;
        if (unit < 0 || is_low_surrogate(unit)) {
            return false;
        }
        if (!is_high_surrogate(unit)) {
            return true;
        }
        if (text_.size() - at_ < 2 || text_[at_] != '\\' || text_[at_ + 1] != 'u' ||
            !is_low_surrogate(code_unit_at(text_, at_ + 2))) {
            return false;
        }
        at_ += 6;
        return true;
    }

    bool number() {
        const std::size_t begin = at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (at_ < text_.size() && is_digit(text_[at_])) {
                ++at_;
            }
            return at_ > from;
        };
        const auto next_is = [&](std::string_view chars) {
            return at_ < text_.size() && chars.find(text_[at_]) != std::string_view::npos;
        };
        if (next_is("-")) {
            ++at_;
        }
        if (next_is("0")) {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (next_is(".")) {
            ++at_;
            if (!digits()) {
                return false;
            }
        }
        if (next_is("eE")) {
            ++at_;
            if (next_is("+-")) {
                ++at_;
            }
            if (!digits()) {
                return false;
            }
        }
        return number_is_finite(text_.substr(begin, at_ - begin));
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::array<char, kMaxJsonNesting> closers_{};
    int open_ = 0;
};

// Orders strings by their decoded bytes without decoding them whole; the plain case, with no
// escape on either side, compares the text as it is.
bool decoded_less(std::string_view a, std::string_view b) {
    if (a.find('\\') == std::string_view::npos && b.find('\\') == std::string_view::npos) {
        return a.substr(1, a.size() - 2) < b.substr(1, b.size() - 2);
    }
    return json_string_value(a) < json_string_value(b);
}

bool decoded_equal(std::string_view a, std::string_view b) {
    return !decoded_less(a, b) && !decoded_less(b, a);
}

void append_compact_number(std::string& out, std::string_view number) {
    const bool plain = number.find_first_of(".eE") == std::string_view::npos;
    if (plain && number.size() <= 20) {
        // The parser keeps a plain number as a 64-bit integer when it fits.
        if (const auto value = json_non_negative_integer(number)) {
            out += fmt::format("{}", *value);
            return;
        }
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(std::string(number).c_str(), &end, 10);
        if (errno == 0) {
            out += fmt::format("{}", value);
            return;
        }
    }
    out += to_compact_json(Json(json_number_value(number)));
}

} // namespace

bool is_json_text(std::string_view text) {
    return TextChecker(text).check();
}

std::string_view json_text_value(std::string_view text) {
    std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    at = skip_white_space(text, at);
    // Without a NUL byte only white space follows the value, so it ends at the last other byte;
    // the message is not walked a second time.
    if (text.find('\0', at) == std::string_view::npos) {
        std::size_t end = text.size();
        while (end > at && is_json_white_space(text[end - 1])) {
            --end;
        }
        return text.substr(at, end - at);
    }
    return text.substr(at, skip_value(text, at) - at);
}

JsonMembers::JsonMembers(std::string_view object_text) : text_(object_text), at_(1) {}

bool JsonMembers::next(std::string_view& key, std::string_view& value) {
    at_ = skip_white_space(text_, at_);
    if (at_ >= text_.size() || text_[at_] != '"') {
        return false;
    }
    const std::size_t key_end = skip_string(text_, at_);
    key = text_.substr(at_, key_end - at_);
    const std::size_t value_begin = skip_white_space(text_, skip_white_space(text_, key_end) + 1);
    const std::size_t value_end = skip_value(text_, value_begin);
    value = text_.substr(value_begin, value_end - value_begin);
    at_ = skip_white_space(text_, value_end);
    if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
    }
    return true;
}

JsonElements::JsonElements(std::string_view array_text) : text_(array_text), at_(1) {}

std::optional<std::string_view> JsonElements::next() {
    at_ = skip_white_space(text_, at_);
    if (at_ >= text_.size() || text_[at_] == ']') {
        return std::nullopt;
    }
    const std::size_t begin = at_;
    const std::size_t end = skip_value(text_, begin);
    at_ = skip_white_space(text_, end);
    if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
    }
    return text_.substr(begin, end - begin);
}

std::optional<std::string_view> json_member(std::string_view object_text, std::string_view name) {
    std::optional<std::string_view> found;
    JsonMembers members(object_text);
    std::string_view key;
    std::string_view value;
    while (members.next(key, value)) {
        if (json_string_equals(key, name)) {
            found = value;
        }
    }
    return found;
}

bool json_string_equals(std::string_view string_text, std::string_view text) {
    if (string_text.find('\\') == std::string_view::npos) {
        return string_text.substr(1, string_text.size() - 2) == text;
    }
    std::size_t matched = 0;
    bool equal = true;
    decode_string(string_text, [&](std::string_view piece) {
        equal = text.substr(matched).starts_with(piece);
        matched += piece.size();
        return equal;
    });
    return equal && matched == text.size();
}

std::string json_string_value(std::string_view string_text) {
    std::string value;
    if (string_text.find('\\') == std::string_view::npos) {
        value = string_text.substr(1, string_text.size() - 2);
        return value;
    }
    decode_string(string_text, [&](std::string_view piece) {
        value += piece;
        return true;
    });
    return value;
}

std::string json_string_prefix(std::string_view string_text, std::size_t limit) {
    std::string prefix;
    decode_string(string_text, [&](std::string_view piece) {
        prefix += piece.substr(0, limit + 1 - std::min(prefix.size(), limit + 1));
        return prefix.size() <= limit;
    });
    return prefix;
}

std::optional<std::uint64_t> json_non_negative_integer(std::string_view number_text) {
    if (number_text.find_first_of(".eE") != std::string_view::npos) {
        return std::nullopt;
    }
    if (number_text[0] == '-') {
        // Negative integers are refused; "-0" reads as the integer zero.
        return number_text == "-0" ? std::optional<std::uint64_t>(0) : std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char digit : number_text) {
        const auto d = static_cast<std::uint64_t>(digit - '0');
        if (value > (UINT64_MAX - d) / 10) {
            return std::nullopt; // beyond 64 bits the parser keeps a double
        }
        value = value * 10 + d;
    }
    return value;
}

void append_compact_json(std::string& out, std::string_view value_text) {
    switch (value_text[0]) {
    case '"':
        out += '"';
        if (value_text.find('\\') == std::string_view::npos) {
            out += value_text.substr(1, value_text.size() - 2);
        } else {
            decode_string(value_text, [&](std::string_view piece) {
                append_json_escaped(out, piece);
                return true;
            });
        }
        out += '"';
        return;
    case '[': {
        out += '[';
        JsonElements elements(value_text);
        bool first = true;
        while (const auto element = elements.next()) {
            if (!std::exchange(first, false)) {
                out += ',';
            }
            append_compact_json(out, *element);
        }
        out += ']';
        return;
    }
    case '{': {
        // Member names are compared through offsets into the object, four bytes a member, so that
        // even an object of a million tiny members costs less than its text.
        std::vector<std::uint32_t> keys;
        JsonMembers members(value_text);
        std::string_view key;
        std::string_view value;
        while (members.next(key, value)) {
            keys.push_back(static_cast<std::uint32_t>(key.data() - value_text.data()));
        }
        const auto key_at = [&](std::uint32_t offset) {
            return value_text.substr(offset, skip_string(value_text, offset) - offset);
        };
        std::sort(keys.begin(), keys.end(), [&](std::uint32_t a, std::uint32_t b) {
            return decoded_less(key_at(a), key_at(b));
        });
        const bool repeated =
            std::adjacent_find(keys.begin(), keys.end(), [&](std::uint32_t a, std::uint32_t b) {
                return decoded_equal(key_at(a), key_at(b));
            }) != keys.end();
        keys = {};
        if (repeated) {
            // Rare enough to leave to the parser: the first place of a name, its last value.
            out += to_compact_json(*parse_json_text(value_text));
            return;
        }
        out += '{';
        JsonMembers in_order(value_text);
        bool first = true;
        while (in_order.next(key, value)) {
            if (!std::exchange(first, false)) {
                out += ',';
            }
            append_compact_json(out, key);
            out += ':';
            append_compact_json(out, value);
        }
        out += '}';
        return;
    }
    case 't':
    case 'f':
    case 'n':
        out += value_text;
        return;
    default:
        append_compact_number(out, value_text);
        return;
    }
}

} // namespace wrenfold
