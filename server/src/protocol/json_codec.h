// JSON text in and out of the JSON-RPC wire: strict parsing of one value with a nesting limit,
// and compact serialization for frames. Objects keep their members in insertion order.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace wrenfold {

using Json = nlohmann::ordered_json;

// Arrays and objects nested this deep or deeper are refused.
inline constexpr int kMaxJsonNesting = 128;

// Exactly one JSON value, optionally surrounded by white space. Refuses trailing text, invalid
// UTF-8 and nesting of kMaxJsonNesting levels or more; the error carries the parser's text.
std::expected<Json, std::string> parse_json_text(std::string_view text);

// Compact JSON (no white space between tokens). Bytes of a string that are not valid UTF-8 are
// written as U+FFFD, so a message carrying outside text is still delivered.
std::string to_compact_json(const Json& value);

// A JSON value on its way to the client: a tree, or compact text that a direct writer has
// already produced. Workflow states of many thousand rows travel as text, written once on the
// thread that encodes them instead of built as a tree and serialized again by the writer.
class WireJson {
public:
    WireJson() = default;                            // the tree null
    WireJson(Json tree) : value_(std::move(tree)) {} // NOLINT(google-explicit-constructor)
    // The text must be exactly one compact JSON value, as the direct writers produce it.
    static WireJson compact_text(std::string text) {
        WireJson value;
        value.value_ = std::move(text);
        return value;
    }

    bool is_text() const { return std::holds_alternative<std::string>(value_); }
    // The tree of a tree value; asking a text value for it is a programming fault.
    const Json& tree() const;
    Json take_tree() &&;
    // The text of a text value; asking a tree for it is a programming fault.
    const std::string& text() const;
    // The wire text, moved out of a text value or serialized from a tree (which may throw the
    // serializer's exception).
    std::string take_compact_text() &&;

    bool operator==(const WireJson&) const = default;

private:
    std::variant<Json, std::string> value_;
};

std::string to_compact_json(const WireJson& value);

} // namespace wrenfold
