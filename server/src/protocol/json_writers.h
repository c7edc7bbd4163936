// The direct JSON writer of the workflow state: appends compact JSON text, byte for byte what the
// wire's compact serialization of the same value as a tree gives, without building the tree.
// Used by the state encoders and by the text forms of the reply and notification envelopes.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "domain/json_string.h"

// The cursor's few moves per token are meant to melt into the run that writes them; left to
// itself the compiler keeps each as a call.
#if defined(__GNUC__) || defined(__clang__)
#define WRENFOLD_JSON_INLINE [[gnu::always_inline]] inline
#elif defined(_MSC_VER)
#define WRENFOLD_JSON_INLINE __forceinline
#else
#define WRENFOLD_JSON_INLINE inline
#endif

namespace wrenfold {

// Where a writer stands between tokens: what decides the comma before the next one.
struct JsonWriterState {
    bool first = true;      // the open object or array holds nothing yet
    bool after_key = false; // a key was written; its value is next

    // A key never follows a key, so only the comma before it is in question.
    bool comma_before_key() {
        const bool comma = !first;
        first = false;
        after_key = true;
        return comma;
    }
    bool comma_before_value() {
        const bool comma = !after_key && !first;
        after_key = false;
        first = false;
        return comma;
    }
};

// The first pass over a run of tokens (see `JsonTextWriter::run`): the most bytes they take.
class JsonRoomCount {
public:
    void begin_object(std::size_t = 0) { bytes_ += 2; }
    void end_object() { bytes_ += 1; }
    void begin_array(std::size_t = 0) { bytes_ += 2; }
    void end_array() { bytes_ += 1; }
    void key(std::string_view name) { bytes_ += name.size() + 4; }
    template <std::size_t N> void key(const char (&)[N]) { bytes_ += N + 3; }
    void string(std::string_view text) { bytes_ += 1 + json_string_bound(text.size()); }
    void unsigned_integer(std::uint64_t) { bytes_ += 21; }
    void boolean(bool) { bytes_ += 6; }
    void null() { bytes_ += 5; }
    void compact_value(std::string_view text) { bytes_ += 1 + text.size(); }

    std::size_t bytes() const { return bytes_; }

private:
    std::size_t bytes_ = 0;
};

// The second pass: the tokens written through a cursor into room made for them beforehand, with
// no check of the buffer's size between them.
class JsonCursor {
public:
    JsonCursor(char* to, JsonWriterState state) : to_(to), state_(state) {}

    WRENFOLD_JSON_INLINE void begin_object(std::size_t = 0) { opening('{'); }
    WRENFOLD_JSON_INLINE void end_object() { closing('}'); }
    WRENFOLD_JSON_INLINE void begin_array(std::size_t = 0) { opening('['); }
    WRENFOLD_JSON_INLINE void end_array() { closing(']'); }
    // Keys are member names and type identifiers: plain ASCII that needs no escaping.
    WRENFOLD_JSON_INLINE void key(std::string_view name) { key_token(name.data(), name.size()); }
    // A member name spelled in the program: its length is known here, so the quoted token is a
    // few fixed moves.
    template <std::size_t N> WRENFOLD_JSON_INLINE void key(const char (&name)[N]) {
        key_token(name, N - 1);
    }
    WRENFOLD_JSON_INLINE void string(std::string_view text) {
        comma(state_.comma_before_value());
        to_ = write_json_string(to_, text);
    }
    WRENFOLD_JSON_INLINE void unsigned_integer(std::uint64_t value) {
        comma(state_.comma_before_value());
        to_ = std::to_chars(to_, to_ + 20, value).ptr;
    }
    WRENFOLD_JSON_INLINE void boolean(bool value) {
        comma(state_.comma_before_value());
        // Both words are written in five bytes; the length picks one.
        std::memcpy(to_, value ? "true" : "fals", 4);
        to_[4] = 'e';
        to_ += value ? 4 : 5;
    }
    WRENFOLD_JSON_INLINE void null() {
        comma(state_.comma_before_value());
        std::memcpy(to_, "null", 4);
        to_ += 4;
    }
    // A value already written as compact JSON by this writer.
    WRENFOLD_JSON_INLINE void compact_value(std::string_view text) {
        comma(state_.comma_before_value());
        if (!text.empty()) {
            std::memcpy(to_, text.data(), text.size());
            to_ += text.size();
        }
    }

    WRENFOLD_JSON_INLINE char* end() const { return to_; }
    WRENFOLD_JSON_INLINE JsonWriterState state() const { return state_; }

private:
    // The comma is written always and kept only when it belongs: no branch on it.
    WRENFOLD_JSON_INLINE void comma(bool needed) {
        *to_ = ',';
        to_ += needed;
    }
    WRENFOLD_JSON_INLINE void key_token(const char* name, std::size_t size) {
        comma(state_.comma_before_key());
        *to_++ = '"';
        if (size != 0) { // an empty view may have no data at all
            std::memcpy(to_, name, size);
            to_ += size;
        }
        to_[0] = '"';
        to_[1] = ':';
        to_ += 2;
    }
    WRENFOLD_JSON_INLINE void opening(char bracket) {
        comma(state_.comma_before_value());
        state_.first = true;
        *to_++ = bracket;
    }
    WRENFOLD_JSON_INLINE void closing(char bracket) {
        *to_++ = bracket;
        state_.first = false;
    }

    char* to_;
    JsonWriterState state_;
};

// Compact JSON text into a caller's buffer. Keys and values are written in call order; the caller
// keeps the nesting balanced.
class JsonTextWriter {
public:
    explicit JsonTextWriter(std::string& out) : out_(out) {}

    // From now on, whenever the text has grown to `bytes` or more, hands it to `flush` before the
    // next key, value or run; `flush` takes what the text holds and empties it. A text too large
    // to hold whole is so written out while it is produced.
    void flush_at(std::size_t bytes, const std::function<void(std::string&)>& flush) {
        flush_at_ = bytes;
        flush_ = &flush;
    }

    // Writes the tokens `tokens(w)` writes, `w` being a writer with the methods below: counted
    // once, then written through a cursor into room made once. A large object of fixed shape
    // (a review row) so costs a resize instead of one per token. `tokens` is called twice (or,
    // when the run would take more than `kMostRunBytes`, once with this writer): it must write
    // the same tokens each time and do nothing else.
    template <typename Tokens> void run(Tokens&& tokens) {
        JsonRoomCount room;
        tokens(room);
        if (room.bytes() > kMostRunBytes) {
            tokens(*this);
            return;
        }
        maybe_flush();
        put(room.bytes(), [&](JsonCursor& cursor) { tokens(cursor); });
    }

    void begin_object(std::size_t = 0) {
        one(2, [](JsonCursor& cursor) { cursor.begin_object(); });
    }
    void end_object() {
        out_ += '}';
        state_.first = false;
    }
    void begin_array(std::size_t = 0) {
        one(2, [](JsonCursor& cursor) { cursor.begin_array(); });
    }
    void end_array() {
        out_ += ']';
        state_.first = false;
    }
    // Keys are member names and type identifiers: plain ASCII that needs no escaping. The whole
    // token is written in one step: the review screen writes a few hundred thousand of them.
    void key(std::string_view name) {
        one(name.size() + 4, [&](JsonCursor& cursor) { cursor.key(name); });
    }
    template <std::size_t N> void key(const char (&name)[N]) {
        one(N + 3, [&](JsonCursor& cursor) { cursor.key(name); });
    }
    void string(std::string_view text) {
        if (text.size() > kMostRunBytes / 6) {
            // A long text is not given room for its every byte escaped.
            maybe_flush();
            if (state_.comma_before_value()) {
                out_ += ',';
            }
            append_json_string(out_, text);
            return;
        }
        one(1 + json_string_bound(text.size()), [&](JsonCursor& cursor) { cursor.string(text); });
    }
    void unsigned_integer(std::uint64_t value) {
        one(21, [&](JsonCursor& cursor) { cursor.unsigned_integer(value); });
    }
    void boolean(bool value) {
        one(6, [&](JsonCursor& cursor) { cursor.boolean(value); });
    }
    void null() {
        one(5, [](JsonCursor& cursor) { cursor.null(); });
    }
    // A value already written as compact JSON by this writer.
    void compact_value(std::string_view text) {
        maybe_flush();
        if (state_.comma_before_value()) {
            out_ += ',';
        }
        out_.append(text);
    }

private:
    // Beyond this a run is written token by token, so that room for the worst case (every byte of
    // its texts escaped) is never made for long texts.
    static constexpr std::size_t kMostRunBytes = std::size_t{1} << 16;

    template <typename Write> void one(std::size_t most, Write&& write) {
        maybe_flush();
        put(most, write);
    }
    // Writes at most `most` bytes at the end of the text in one resize.
    template <typename Write> void put(std::size_t most, Write&& write) {
        const std::size_t at = out_.size();
        // The new size is returned explicitly: some standard libraries hand the callback the
        // grown capacity rather than the size asked for.
        out_.resize_and_overwrite(at + most, [&](char* data, std::size_t) {
            JsonCursor cursor(data + at, state_);
            write(cursor);
            state_ = cursor.state();
            return static_cast<std::size_t>(cursor.end() - data);
        });
    }
    void maybe_flush() {
        if (flush_ != nullptr && out_.size() >= flush_at_) {
            (*flush_)(out_);
        }
    }

    std::string& out_;
    JsonWriterState state_;
    std::size_t flush_at_ = 0;
    const std::function<void(std::string&)>* flush_ = nullptr;
};

} // namespace wrenfold
