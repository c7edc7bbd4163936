// A JSON value as the request readers see it: a node of a parsed tree, or the text of one value
// inside a request that was checked but never parsed. The message handler hands the readers the
// text form, so that a request is read in place and what its method does not read is never
// copied; tests and small callers may hand them a tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json_codec.h"
#include "protocol/json_text.h"

namespace wrenfold {

class JsonView {
public:
    // A view of a tree node, which must outlive the view.
    JsonView(const Json& tree) : tree_(&tree) {} // NOLINT(google-explicit-constructor)
    // A view of the text of one value inside a text that `is_json_text` accepted; the text must
    // outlive the view.
    static JsonView of_text(std::string_view value_text);
    // The null value.
    static JsonView null();

    bool is_null() const;
    bool is_boolean() const;
    bool is_number() const;
    bool is_string() const;
    bool is_array() const;
    bool is_object() const;

    // The value of a boolean; false for any other value.
    bool is_true() const;
    // A non-negative JSON integer (no fraction, no exponent) of at most 64 bits; else none.
    std::optional<std::uint64_t> non_negative_integer() const;
    // The text of a string, decoded; none for any other value.
    std::optional<std::string> string() const;
    // Whether the value is a string equal to `text`.
    bool string_equals(std::string_view text) const;
    // Whether the value is the empty string.
    bool is_empty_string() const { return string_equals(""); }
    // The member of an object (the last one when the name repeats); none when absent or when
    // the value is not an object.
    std::optional<JsonView> member(std::string_view name) const;
    // Whether an array or an object has no element or member.
    bool empty() const;
    // The number of elements of an array; 0 for any other value.
    std::size_t size() const;
    // The length of the value's JSON text, a bound on what its strings hold once decoded; 0 for
    // a tree node.
    std::size_t text_length() const { return text_.size(); }

    // The elements of an array in order; nothing for any other value.
    class Elements {
    public:
        std::optional<JsonView> next();

    private:
        friend class JsonView;
        const Json* tree_ = nullptr;
        std::size_t index_ = 0;
        std::optional<JsonElements> text_;
    };
    Elements elements() const;

private:
    JsonView() = default;
    char first_char() const { return text_.empty() ? '\0' : text_[0]; }

    const Json* tree_ = nullptr;
    std::string_view text_;
};

} // namespace wrenfold
