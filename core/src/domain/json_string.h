// JSON string literals written straight into a text: byte for byte what the JSON library's
// serializer gives for the same string (no ASCII escaping of other characters, and U+FFFD for
// bytes that are not valid UTF-8), without building a value for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wrenfold {

// Appends a JSON string literal: the text's bytes with the JSON escapes; bytes that are not
// valid UTF-8 become U+FFFD exactly as the library's serializer replaces them.
void append_json_string(std::string& out, std::string_view text);
// The most bytes `write_json_string` writes for a text of `size` bytes: every byte escaped.
constexpr std::size_t json_string_bound(std::size_t size) {
    return 6 * size + 2;
}
// Writes the literal `append_json_string` appends at `to`, where there is room for
// `json_string_bound(text.size())` bytes; answers its end.
char* write_json_string(char* to, std::string_view text);
// Appends valid UTF-8 text with the JSON escapes, without the quotes around it.
void append_json_escaped(std::string& out, std::string_view text);

} // namespace wrenfold
