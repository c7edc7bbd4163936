// JSON text in and out of the JSON-RPC wire: strict parsing of one value with a nesting limit,
// and compact serialization for frames. Objects keep their members in insertion order.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// thread that encodes them instead of built as a tree and serialized again by the writer. A text
// may sit behind some spare bytes at the front of its buffer, so that an envelope can be written
// there later without moving the text.
class WireJson {
public:
    WireJson() = default;                            // the tree null
    WireJson(Json tree) : value_(std::move(tree)) {} // NOLINT(google-explicit-constructor)
    // The text must be exactly one compact JSON value, as the direct writers produce it.
    static WireJson compact_text(std::string text) {
        return compact_text_after_room(std::move(text), 0);
    }
    // The same, for a text that begins `room` bytes into `buffer`; the bytes before it are spare.
    static WireJson compact_text_after_room(std::string buffer, std::size_t room);

    bool is_text() const { return std::holds_alternative<std::string>(value_); }
    // The tree of a tree value; asking a text value for it is a programming fault.
    const Json& tree() const;
    Json take_tree() &&;
    // The text of a text value; asking a tree for it is a programming fault.
    std::string_view text() const;
    // Puts `head` before and `tail` after a text value, writing the head into the spare bytes in
    // front of it when they are enough, so that a large text is not copied for its envelope.
    void wrap_text(std::string_view head, std::string_view tail);
    // The wire text, moved out of a text value or serialized from a tree (which may throw the
    // serializer's exception).
    std::string take_compact_text() &&;
    // The same without moving a text that sits behind spare bytes: the buffer and the offset at
    // which the text begins.
    std::pair<std::string, std::size_t> take_wire_buffer() &&;

    bool operator==(const WireJson& other) const;

private:
    std::variant<Json, std::string> value_;
    std::size_t room_ = 0;
};

std::string to_compact_json(const WireJson& value);

} // namespace wrenfold
