// JSON text in and out of the JSON-RPC wire: strict parsing of one value with a nesting limit,
// and compact serialization for frames. Objects keep their members in insertion order.
#pragma once

#include <expected>
#include <functional>
#include <memory>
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

// A compact JSON text too large to sit in memory whole while it waits to be written: it is
// produced again each time it is asked for (always the same bytes), a piece at a time.
class PiecewiseText {
public:
    virtual ~PiecewiseText() = default;
    // Appends the text to `out`, calling `flush(out)` whenever `out` has grown past the
    // producer's piece size; `flush` takes what `out` holds and empties it. What `out` holds at
    // the end is the rest of the text.
    virtual void produce(std::string& out,
                         const std::function<void(std::string&)>& flush) const = 0;
    // The whole text in one string.
    std::string whole() const;
};

// A compact JSON text that several messages carry at once (the state a client asks for again
// while nothing changed), each with the envelope of its own around it.
struct SharedWireText {
    std::shared_ptr<const std::string> text;
    // The message's own envelope, what goes before the text and then what goes after it, in one
    // string: a message is moved several times on its way to the writer.
    std::string around;
    std::size_t head_size = 0;

    std::string_view head() const { return std::string_view(around).substr(0, head_size); }
    std::string_view tail() const { return std::string_view(around).substr(head_size); }
    std::size_t size() const { return around.size() + text->size(); }
};

// A JSON value on its way to the client: a tree, compact text that a direct writer has
// already produced, a piecewise text that the writer produces as it writes it, or a shared text.
// Workflow states of many thousand rows travel as text, written once on the thread that encodes
// them instead of built as a tree and serialized again by the writer. A text may sit behind some
// spare bytes at the front of its buffer, so that an envelope can be written there later without
// moving the text.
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
    // A text produced in pieces when it is written (a state showing millions of picked names).
    static WireJson piecewise_text(std::shared_ptr<const PiecewiseText> text);
    // A compact JSON value that other messages may carry too; it is never changed or copied.
    static WireJson shared_text(std::shared_ptr<const std::string> text);

    bool is_text() const { return std::holds_alternative<std::string>(value_); }
    // The producer of a piecewise text, or none.
    std::shared_ptr<const PiecewiseText> piecewise() const;
    // The pieces of a shared text, or none.
    const SharedWireText* shared() const { return std::get_if<SharedWireText>(&value_); }
    SharedWireText* shared() { return std::get_if<SharedWireText>(&value_); }
    // The tree of a tree value; asking a text value for it is a programming fault.
    const Json& tree() const;
    Json take_tree() &&;
    // The text of a text value; asking a tree for it is a programming fault.
    std::string_view text() const;
    // Puts `head` before and `tail` after a text value, writing the head into the spare bytes in
    // front of it when they are enough, so that a large text is not copied for its envelope. A
    // shared text keeps the envelope beside it.
    void wrap_text(std::string_view head, std::string_view tail);
    // The wire text, moved out of a text value, produced whole from a piecewise one, or
    // serialized from a tree (which may throw the serializer's exception).
    std::string take_compact_text() &&;

    bool operator==(const WireJson& other) const;

private:
    std::variant<Json, std::string, std::shared_ptr<const PiecewiseText>, SharedWireText> value_;
    std::size_t room_ = 0;
};

std::string to_compact_json(const WireJson& value);

} // namespace wrenfold
