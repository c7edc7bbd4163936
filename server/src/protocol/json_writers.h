// The direct JSON writer of the workflow state: appends compact JSON text, byte for byte what the
// wire's compact serialization of the same value as a tree gives, without building the tree.
// Used by the state encoders and by the text forms of the reply and notification envelopes.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "domain/json_string.h"

namespace wrenfold {

// Compact JSON text into a caller's buffer. Keys and values are written in call order; the caller
// keeps the nesting balanced.
class JsonTextWriter {
public:
    explicit JsonTextWriter(std::string& out) : out_(out) {}

    // From now on, whenever the text has grown to `bytes` or more, hands it to `flush` before the
    // next key or value; `flush` takes what the text holds and empties it. A text too large to
    // hold whole is so written out while it is produced.
    void flush_at(std::size_t bytes, const std::function<void(std::string&)>& flush) {
        flush_at_ = bytes;
        flush_ = &flush;
    }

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
    // follows a key, so only the comma before it is in question. The whole token is written in one
    // step: the review screen writes a few hundred thousand of them.
    void key(std::string_view name) {
        maybe_flush();
        const bool comma = !first_;
        first_ = false;
        after_key_ = true;
        const std::size_t at = out_.size();
        const std::size_t end = at + comma + name.size() + 3;
        // The new size is returned explicitly: some standard libraries hand the callback the
        // grown capacity rather than the size asked for.
        out_.resize_and_overwrite(end, [&](char* data, std::size_t) {
            char* to = data + at;
            if (comma) {
                *to++ = ',';
            }
            *to++ = '"';
            if (!name.empty()) {
                std::memcpy(to, name.data(), name.size());
                to += name.size();
            }
            *to++ = '"';
            *to = ':';
            return end;
        });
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
    // A value already written as compact JSON by this writer.
    void compact_value(std::string_view text) {
        separate();
        out_.append(text);
    }

private:
    void maybe_flush() {
        if (flush_ != nullptr && out_.size() >= flush_at_) {
            (*flush_)(out_);
        }
    }
    void separate() {
        maybe_flush();
        if (after_key_) {
            after_key_ = false;
        } else if (first_) {
            first_ = false;
        } else {
            out_ += ',';
        }
    }

    std::string& out_;
    bool first_ = true;
    bool after_key_ = false;
    std::size_t flush_at_ = 0;
    const std::function<void(std::string&)>* flush_ = nullptr;
};

} // namespace wrenfold
