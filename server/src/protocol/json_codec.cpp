/*
 * Parses JSON text with the library's SAX interface. A handler counts open containers and passes
 * every event on to the library's own tree builder. The same handler keeps the first error text,
 * so the caller gets either the tree or a message. The rest of the file implements `WireJson`, a
 * variant holding one of four forms: a tree, owned compact text that may sit behind spare leading
 * bytes (`room_`), a piecewise producer, or a shared text with its envelope kept beside it.
 * `wrap_text` adds an envelope, `take_compact_text` and `to_compact_json` flatten any form into
 * wire text, and equality compares by form.
 */
#include "protocol/json_codec.h"

#include <fmt/format.h>

#include "abort.h"

namespace wrenfold {
namespace {

// Builds the document through the library's own (iterative) DOM builder while counting the
// containers around the current position, so a document nested too deeply is refused as soon as
// its 128th level opens. This does what a parser callback would, at a sixth of the cost: the
// callback form of the parser keeps extra bookkeeping for every value.
class DepthLimitedBuilder {
public:
    // With exceptions off, the builder reports failures through its return values, and parse
    // errors arrive in `parse_error`.
    explicit DepthLimitedBuilder(Json& root) : dom_(root, /*allow_exceptions=*/false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return dom_.number_float(value, text);
    }
    bool string(Json::string_t& value) { return dom_.string(value); }
    bool binary(Json::binary_t& value) { return dom_.binary(value); }
    bool key(Json::string_t& value) { return dom_.key(value); }
    // `enter()` runs first, so a container one level too deep is refused before the builder opens
    // it. A false return stops the parse.
    bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
    bool end_object() {
        // The depth goes back down on each close, so only the containers around the current
        // position are counted.
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    // Returning false makes `sax_parse` return false, and the library's message is kept for the
    // caller.
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const nlohmann::detail::exception& error) {
        error_ = error.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    bool enter() {
        // The 128th opening raises the depth to 128 and is refused, so 127 levels of nesting are
        // the most that pass.
        if (++depth_ >= kMaxJsonNesting) {
            error_ =
                fmt::format("arrays or objects are nested {} or more levels deep", kMaxJsonNesting);
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int depth_ = 0;
    std::string error_;
};

} // namespace

std::expected<Json, std::string> parse_json_text(std::string_view text) {
    Json root;
    DepthLimitedBuilder builder(root);
    // The strict flag refuses text after the value, and comments are not skipped, so "// c" is an
    // error.
    if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false)) {
        // The generic message covers a failure where no handler recorded any text.
        return std::unexpected(builder.error().empty() ? std::string("invalid JSON text")
                                                       : builder.error());
    }
    return root;
}

std::string to_compact_json(const Json& value) {
    // An indent of -1 means no white space. With `ensure_ascii` off, non-ASCII text is kept as
    // UTF-8, and `replace` writes U+FFFD for invalid bytes instead of throwing.
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

const Json& WireJson::tree() const {
    // A tree exists only when the variant holds a `Json`; every text form fails the check.
    const Json* tree = std::get_if<Json>(&value_);
    check_invariant(tree != nullptr, "a JSON value written as text has no tree");
    return *tree;
}

WireJson WireJson::compact_text_after_room(std::string buffer, std::size_t room) {
    // The text is `buffer.substr(room)`, so `room` may equal the size, which gives an empty text.
    check_invariant(room <= buffer.size(), "the spare bytes lie inside the buffer");
    WireJson value;
    value.value_ = std::move(buffer);
    value.room_ = room;
    return value;
}

std::string PiecewiseText::whole() const {
    std::string text;
    // The flush does nothing, so every piece stays in `text` and the whole output builds up in one
    // string.
    produce(text, [](std::string&) {});
    return text;
}

WireJson WireJson::piecewise_text(std::shared_ptr<const PiecewiseText> text) {
    check_invariant(text != nullptr, "a piecewise text has a producer");
    WireJson value;
    value.value_ = std::move(text);
    return value;
}

WireJson WireJson::shared_text(std::shared_ptr<const std::string> text) {
    check_invariant(text != nullptr, "a shared text has a text");
    WireJson value;
    // A shared text starts with an empty envelope and a `head_size` of 0.
    value.value_.emplace<SharedWireText>(std::move(text), std::string(), 0);
    return value;
}

std::shared_ptr<const PiecewiseText> WireJson::piecewise() const {
    const auto* text = std::get_if<std::shared_ptr<const PiecewiseText>>(&value_);
    return text != nullptr ? *text : nullptr;
}

std::string WireJson::take_compact_text() && {
    if (auto* text = std::get_if<std::string>(&value_)) {
        // The spare prefix is dropped and `room_` is reset to 0. For example, a buffer with 4
        // spare bytes loses its first 4 bytes, and the text is then moved out without a copy.
        text->erase(0, std::exchange(room_, 0));
        return std::move(*text);
    }
    if (const auto pieces = piecewise()) {
        return pieces->whole();
    }
    if (const SharedWireText* pieces = shared()) {
        // The shared text itself is left alone: head, text and tail are copied into a new string
        // sized in advance.
        std::string text;
        text.reserve(pieces->size());
        text.append(pieces->head()).append(*pieces->text).append(pieces->tail());
        return text;
    }
    return to_compact_json(std::get<Json>(value_));
}

Json WireJson::take_tree() && {
    Json* tree = std::get_if<Json>(&value_);
    check_invariant(tree != nullptr, "a JSON value written as text has no tree");
    return std::move(*tree);
}

std::string_view WireJson::text() const {
    const std::string* text = std::get_if<std::string>(&value_);
    check_invariant(text != nullptr, "a JSON tree has no text until it is serialized");
    // Skipping `room_` hides the spare bytes, so only the value and any envelope written in front
    // of it are shown.
    return std::string_view(*text).substr(room_);
}

void WireJson::wrap_text(std::string_view head, std::string_view tail) {
    // A later wrap goes outside the earlier one. For example, wrapping ("A","B") gives around "AB"
    // with `head_size` 1. Wrapping ("C","D") after that gives "CABD" with `head_size` 2, so the
    // head is "CA" and the tail is "BD".
    if (auto* pieces = std::get_if<SharedWireText>(&value_)) {
        pieces->around.insert(0, head);
        pieces->head_size += head.size();
        pieces->around.append(tail);
        return;
    }
    std::string* text = std::get_if<std::string>(&value_);
    check_invariant(text != nullptr, "only a text value is wrapped as text");
    // If the head fits in the spare bytes, it is written just before the text. For example, with
    // `room_` 10 and a 4-byte head, `room_` becomes 6 and bytes 6 to 9 become the head. Only the
    // tail is appended.
    if (head.size() <= room_) {
        room_ -= head.size();
        text->replace(room_, head.size(), head);
        text->append(tail);
        return;
    }
    // If the head does not fit, the text is copied once into a new string that has no spare bytes.
    std::string wrapped;
    wrapped.reserve(head.size() + text->size() - room_ + tail.size());
    wrapped.append(head).append(std::string_view(*text).substr(room_)).append(tail);
    *text = std::move(wrapped);
    room_ = 0;
}

bool WireJson::operator==(const WireJson& other) const {
    // Different forms are never equal, even when they would write the same bytes. For example, a
    // tree and its own compact text compare unequal.
    if (value_.index() != other.value_.index()) {
        return false;
    }
    if (const auto pieces = piecewise()) {
        return pieces->whole() == other.piecewise()->whole();
    }
    if (shared() != nullptr) {
        return to_compact_json(*this) == to_compact_json(other);
    }
    // Text values compare only their visible parts, so different amounts of spare bytes do not
    // matter.
    return is_text() ? text() == other.text() : tree() == other.tree();
}

std::string to_compact_json(const WireJson& value) {
    if (const auto pieces = value.piecewise()) {
        return pieces->whole();
    }
    if (value.shared() != nullptr) {
        // The value is copied first so that `take_compact_text` can consume the copy while `value`
        // stays unchanged.
        return WireJson(value).take_compact_text();
    }
    return value.is_text() ? std::string(value.text()) : to_compact_json(value.tree());
}

} // namespace wrenfold
