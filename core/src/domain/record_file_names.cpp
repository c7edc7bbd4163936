#include "domain/record_file_names.h"

#include <optional>

#include "domain/name_checks.h"

namespace wrenfold {
namespace {

constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

// The lead byte of the two-byte UTF-8 form of the C1 control characters U+0080 to U+009F.
constexpr unsigned char kC1Lead = 0xC2;

bool is_c1_trail(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F;
}

// A byte that no file name may hold on some supported system, written as an escape.
bool is_forbidden_byte(unsigned char byte) {
    if (byte <= 0x1F || byte == 0x7F) {
        return true;
    }
    switch (byte) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
        return true;
    default:
        return false;
    }
}

// The first letters of the reserved device names, escaped to move a name off a device.
bool is_device_initial(unsigned char byte) {
    switch (byte) {
    case 'A':
    case 'C':
    case 'L':
    case 'N':
    case 'P':
    case 'a':
    case 'c':
    case 'l':
    case 'n':
    case 'p':
        return true;
    default:
        return false;
    }
}

// A byte an escape of one byte stands for.
bool is_escaped_byte(unsigned char byte) {
    return is_forbidden_byte(byte) || byte == '%' || is_device_initial(byte);
}

std::optional<unsigned char> hex_byte_at(std::string_view text, std::size_t at) {
    if (at + 3 > text.size() || text[at] != '%') {
        return std::nullopt;
    }
    const auto high = kUpperHexDigits.find(text[at + 1]);
    const auto low = kUpperHexDigits.find(text[at + 2]);
    if (high == std::string_view::npos || low == std::string_view::npos) {
        return std::nullopt;
    }
    return static_cast<unsigned char>(high * 16 + low);
}

void append_escape(std::string& out, unsigned char byte) {
    out += '%';
    out += kUpperHexDigits[byte >> 4];
    out += kUpperHexDigits[byte & 0x0F];
}

} // namespace

std::string record_file_stem(std::string_view name) {
    std::string stem;
    stem.reserve(name.size());
    const bool device = is_reserved_device_stem(name);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const bool c1 = byte == kC1Lead && i + 1 < name.size() &&
                        is_c1_trail(static_cast<unsigned char>(name[i + 1]));
        if (c1) {
            append_escape(stem, byte);
            append_escape(stem, static_cast<unsigned char>(name[++i]));
            continue;
        }
        // A "%" is escaped only where it would read as an escape, so "50% off" stays as it is.
        const auto escape = byte == '%' ? hex_byte_at(name, i) : std::nullopt;
        const bool percent = escape && (is_escaped_byte(*escape) || *escape == kC1Lead);
        if (is_forbidden_byte(byte) || percent || (device && i == 0)) {
            append_escape(stem, byte);
        } else {
            stem += static_cast<char>(byte);
        }
    }
    return stem;
}

std::string record_name_of_file_stem(std::string_view stem) {
    std::string name;
    name.reserve(stem.size());
    for (std::size_t i = 0; i < stem.size();) {
        const auto byte = hex_byte_at(stem, i);
        if (byte && *byte == kC1Lead) {
            if (const auto trail = hex_byte_at(stem, i + 3); trail && is_c1_trail(*trail)) {
                name += static_cast<char>(*byte);
                name += static_cast<char>(*trail);
                i += 6;
                continue;
            }
        }
        if (byte && is_escaped_byte(*byte)) {
            name += static_cast<char>(*byte);
            i += 3;
            continue;
        }
        name += stem[i];
        ++i;
    }
    return name;
}

} // namespace wrenfold
