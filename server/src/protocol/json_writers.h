// Two writers behind one set of calls, so that the state encoders are written once: one builds an
// insertion-ordered JSON tree, the other appends the same value as compact JSON text, byte for
// byte what the wire's compact serialization of that tree gives. Used by the state encoders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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
    // Keys are member names and type identifiers: plain ASCII that needs no escaping.
    void key(std::string_view name) {
        separate();
        out_ += '"';
        out_.append(name);
        out_ += "\":";
        after_key_ = true;
    }
    void string(std::string_view text) {
        separate();
        append_json_string(out_, text);
    }
    void unsigned_integer(std::uint64_t value);
    void boolean(bool value) {
        separate();
        out_ += value ? "true" : "false";
    }
    void null() {
        separate();
        out_ += "null";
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

    std::string& out_;
    bool first_ = true;
    bool after_key_ = false;
};

// The same calls building an `ordered_json` value. Members are appended without the duplicate
// search of `operator[]`: the encoders never write a key twice in one object. Appending to the
// containers directly keeps no parent links, which only the library's diagnostics mode needs.
class JsonTreeWriter {
public:
    using Json = nlohmann::ordered_json;

    void begin_object(std::size_t members = 0) {
        auto& object = place(Json::object());
        object.get_ref<Json::object_t&>().reserve(members);
        open_.push_back(&object);
    }
    void end_object() { open_.pop_back(); }
    void begin_array(std::size_t elements = 0) {
        auto& array = place(Json::array());
        array.get_ref<Json::array_t&>().reserve(elements);
        open_.push_back(&array);
    }
    void end_array() { open_.pop_back(); }
    void key(std::string_view name) { key_.assign(name); }
    void string(std::string_view text) { place(Json(std::string(text))); }
    void unsigned_integer(std::uint64_t value) { place(Json(value)); }
    void boolean(bool value) { place(Json(value)); }
    void null() { place(Json(nullptr)); }

    // The finished value; the writer is left empty.
    Json take() { return std::move(root_); }

private:
    // A container's address stays valid while it is open: only the innermost open container
    // grows, so no enclosing vector reallocates under it.
    Json& place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return root_;
        }
        Json& parent = *open_.back();
        if (parent.is_object()) {
            auto& members = parent.get_ref<Json::object_t&>();
            members.emplace_back(std::move(key_), std::move(value));
            key_.clear();
            return members.back().second;
        }
        auto& elements = parent.get_ref<Json::array_t&>();
        elements.push_back(std::move(value));
        return elements.back();
    }

    Json root_;
    std::vector<Json*> open_;
    std::string key_;
};

} // namespace wrenfold
