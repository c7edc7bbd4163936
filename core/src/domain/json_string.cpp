#include "domain/json_string.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "domain/unicode_text.h"

namespace wrenfold {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Bytes a string cannot hold as they are: control characters, the quote and the backslash (1),
// and every non-ASCII byte, which needs the UTF-8 check (2).
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> classes{};
    for (int byte = 0; byte < 0x20; ++byte) {
        classes[byte] = 1;
    }
    classes['"'] = 1;
    classes['\\'] = 1;
    for (int byte = 0x80; byte < 0x100; ++byte) {
        classes[byte] = 2;
    }
    return classes;
}();

void append_escaped_byte(std::string& out, unsigned char byte) {
    switch (byte) {
    case '"':
        out += "\\\"";
        break;
    case '\\':
        out += "\\\\";
        break;
    case '\b':
        out += "\\b";
        break;
    case '\f':
        out += "\\f";
        break;
    case '\n':
        out += "\\n";
        break;
    case '\r':
        out += "\\r";
        break;
    case '\t':
        out += "\\t";
        break;
    default: {
        const char escape[] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
        out.append(escape, sizeof escape);
        break;
    }
    }
}

} // namespace

void append_json_string(std::string& out, std::string_view text) {
    std::uint8_t seen = 0;
    for (const char c : text) {
        seen |= kByteClass[static_cast<unsigned char>(c)];
    }
    if (seen == 0) {
        // The common case: printable ASCII only, copied in one piece.
        const std::size_t at = out.size();
        const std::size_t end = at + text.size() + 2;
        // The new size is returned explicitly: some standard libraries hand the callback the
        // grown capacity rather than the size asked for.
        out.resize_and_overwrite(end, [&](char* data, std::size_t) {
            char* to = data + at;
            *to++ = '"';
            if (!text.empty()) { // an empty view may have no data at all
                std::memcpy(to, text.data(), text.size());
            }
            to[text.size()] = '"';
            return end;
        });
        return;
    }
    if ((seen & 2) != 0 && !is_valid_utf8(text)) {
        // Rare: leave the replacement of broken sequences to the JSON library's serializer, so the
        // text is the same whichever writer produced it.
        out += nlohmann::json(std::string(text))
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    out += '"';
    append_json_escaped(out, text);
    out += '"';
}

void append_json_escaped(std::string& out, std::string_view text) {
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (kByteClass[byte] != 1) {
            continue;
        }
        out.append(text.data() + run_start, i - run_start);
        run_start = i + 1;
        append_escaped_byte(out, byte);
    }
    out.append(text.data() + run_start, text.size() - run_start);
}

} // namespace wrenfold
