#include "protocol/json_writers.h"

#include <charconv>

#include "domain/unicode_text.h"

namespace wrenfold {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool is_plain_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

void append_json_string(std::string& out, std::string_view text) {
    if (!is_plain_ascii(text) && !is_valid_utf8(text)) {
        // Rare: leave the replacement of broken sequences to the serializer the wire uses, so the
        // text is the same whichever writer produced it.
        out += nlohmann::ordered_json(std::string(text))
                   .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        return;
    }
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        out.append(text.data() + run_start, i - run_start);
        run_start = i + 1;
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
        default:
            out += "\\u00";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0x0F];
            break;
        }
    }
    out.append(text.data() + run_start, text.size() - run_start);
    out += '"';
}

void JsonTextWriter::unsigned_integer(std::uint64_t value) {
    separate();
    char digits[20];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, result.ptr);
}

} // namespace wrenfold
