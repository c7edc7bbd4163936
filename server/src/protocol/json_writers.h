// The direct JSON writer of the workflow state: appends compact JSON text, byte for byte what the
// wire's compact serialization of the same value as a tree gives, without building the tree.
// Used by the state encoders and by the text forms of the reply and notification envelopes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace wrenfold {

// Appends a JSON string literal: the text's bytes with the wire's escapes; bytes that are not
// valid UTF-8 become U+FFFD exactly as the wire's serialization replaces them.
void append_json_string(std::string& out, std::string_view text);

// Compact JSON text into a caller's buffer. Keys and values are written in call order; the caller
// keeps the nesting balanced.
class JsonTextWriter {
public:
    explicit JsonTextWriter(std::string& out) : out_(out) {}

    void begin_object(std::size_t = 0) {
        separate();
        out_ += '{';
        first_ = true;
    }
    void end_object() {
        out_ += '}';
        first_ = false;
    }
    void begin_array(std::size_t = 0) {
        separate();
        out_ += '[';
        first_ = true;
    }
    void end_array() {
        out_ += ']';
        first_ = false;
    }
    // Keys are member names and type identifiers: plain ASCII that needs no escaping. A key never
    // follows a key, so only the comma before it is in question.
    void key(std::string_view name) {
        const bool comma = !first_;
        first_ = false;
        char* at = grow(comma + name.size() + 3);
        if (comma) {
            *at++ = ',';
        }
        *at++ = '"';
        if (!name.empty()) {
            std::memcpy(at, name.data(), name.size());
            at += name.size();
        }
        *at++ = '"';
        *at = ':';
        after_key_ = true;
    }
    void string(std::string_view text) {
        separate();
        append_json_string(out_, text);
    }
    void unsigned_integer(std::uint64_t value);
    void boolean(bool value) {
        separate();
        value ? out_.append("true", 4) : out_.append("false", 5);
    }
    void null() {
        separate();
        out_.append("null", 4);
    }

private:
    void separate() {
        if (after_key_) {
            after_key_ = false;
        } else if (first_) {
            first_ = false;
        } else {
            out_ += ',';
        }
    }

    // Room for `size` more bytes at the end, written by the caller: one size check for a whole
    // token instead of one per piece (the review screen writes a few hundred thousand of them).
    char* grow(std::size_t size) {
        const std::size_t at = out_.size();
        out_.resize(at + size);
        return out_.data() + at;
    }

    std::string& out_;
    bool first_ = true;
    bool after_key_ = false;
};

} // namespace wrenfold
