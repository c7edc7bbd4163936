// JSON read where it lies, without building a tree: the check that a request's text is one JSON
// value exactly as `parse_json_text` accepts it, and the walks over checked text with which the
// message handler and the request readers pick out members, elements, strings and numbers. A
// frame of many megabytes is read this way in place, so that what a request does not use is
// never copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wrenfold {

// True exactly when `parse_json_text` accepts the text: one JSON value after an optional UTF-8
// byte order mark, white space around it, strict UTF-8, escapes whose surrogates pair up, numbers
// that fit a double, and fewer than kMaxJsonNesting levels of arrays and objects. Like the parser,
// it takes a NUL byte where a token may start as the end of the text. Allocates nothing.
bool is_json_text(std::string_view text);

// Everything below takes the text of values inside a text that `is_json_text` accepted, each view
// spanning exactly one value, and checks nothing again.

// The value of a whole accepted text, without the byte order mark and the white space around it.
std::string_view json_text_value(std::string_view text);

// The members of an object, in the order written.
class JsonMembers {
public:
    explicit JsonMembers(std::string_view object_text);
    // The next member's key (quotes and escapes as written) and value; false at the end.
    bool next(std::string_view& key, std::string_view& value);

private:
    std::string_view text_;
    std::size_t at_;
};

// The elements of an array, in the order written.
class JsonElements {
public:
    explicit JsonElements(std::string_view array_text);
    // The next element; none at the end.
    std::optional<std::string_view> next();

private:
    std::string_view text_;
    std::size_t at_;
};

// The value of the member `name` of an object (its escapes decoded before comparing); when the
// name repeats, the last one, as the parser keeps it. None when absent.
std::optional<std::string_view> json_member(std::string_view object_text, std::string_view name);

// Whether a string value, once decoded, equals `text`.
bool json_string_equals(std::string_view string_text, std::string_view text);
// A string value decoded.
std::string json_string_value(std::string_view string_text);
// The first bytes of a string value decoded: all of it when it decodes to at most `limit` bytes,
// else at least `limit` bytes of it (a character may be cut at the end).
std::string json_string_prefix(std::string_view string_text, std::size_t limit);

// A number that the parser keeps as an integer (no fraction, no exponent, within 64 bits) and
// that is not negative. "-0" is such a number, zero.
std::optional<std::uint64_t> json_non_negative_integer(std::string_view number_text);

// Appends the value as the wire's compact serialization writes it once parsed: no white space,
// escapes rewritten, numbers in the parser's form, and of repeated member names only the first
// place with the last value.
void append_compact_json(std::string& out, std::string_view value_text);

} // namespace wrenfold
