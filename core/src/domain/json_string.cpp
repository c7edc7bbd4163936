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

// Whether an eight-byte word may hold a control byte, a quote, a backslash or a high bit. Exact
// when false; when true, the bytes are looked at one by one.
bool word_may_be_special(const char* at) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto has_zero_byte = [](std::uint64_t word) { return (word - kOnes) & ~word; };
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word;
    const std::uint64_t special = word | below_space | has_zero_byte(word ^ (kOnes * '"')) |
                                  has_zero_byte(word ^ (kOnes * '\\'));
    return (special & kHighs) != 0;
}

// The classes of the text's bytes or-ed together; 0 for printable ASCII only. Most texts are
// names and labels of printable ASCII, so eight bytes are first looked at together, the last
// word overlapping the one before.
std::uint8_t byte_classes(std::string_view text) {
    if (text.size() >= 8) {
        bool special = false;
        for (std::size_t at = 0; at + 8 < text.size() && !special; at += 8) {
            special = word_may_be_special(text.data() + at);
        }
        if (!special && !word_may_be_special(text.data() + text.size() - 8)) {
            return 0;
        }
    }
    std::uint8_t seen = 0;
    for (const char c : text) {
        seen |= kByteClass[static_cast<unsigned char>(c)];
    }
    return seen;
}

// The escape of a byte that a string cannot hold as it is; answers its end.
char* write_escaped_byte(char* to, unsigned char byte) {
    char letter = 0;
    switch (byte) {
    case '"':
        letter = '"';
        break;
    case '\\':
        letter = '\\';
        break;
    case '\b':
        letter = 'b';
        break;
    case '\f':
        letter = 'f';
        break;
    case '\n':
        letter = 'n';
        break;
    case '\r':
        letter = 'r';
        break;
    case '\t':
        letter = 't';
        break;
    default: {
        const char escape[] = {'\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
        std::memcpy(to, escape, sizeof escape);
        return to + sizeof escape;
    }
    }
    to[0] = '\\';
    to[1] = letter;
    return to + 2;
}

// Calls `run(from, size)` for every stretch of bytes kept as they are and `escape(byte)` for
// every byte escaped, in order.
template <typename Run, typename Escape>
void visit_escapes(std::string_view text, Run&& run, Escape&& escape) {
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (kByteClass[byte] != 1) {
            continue;
        }
        run(text.data() + run_start, i - run_start);
        run_start = i + 1;
        escape(byte);
    }
    run(text.data() + run_start, text.size() - run_start);
}

// Rare: the replacement of broken sequences is left to the JSON library's serializer, so the
// text is the same whichever writer produced it.
std::string replaced_json_string(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

void append_json_string(std::string& out, std::string_view text) {
    const std::uint8_t seen = byte_classes(text);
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
        out += replaced_json_string(text);
        return;
    }
    out += '"';
    append_json_escaped(out, text);
    out += '"';
}

void append_json_escaped(std::string& out, std::string_view text) {
    visit_escapes(
        text, [&](const char* from, std::size_t size) { out.append(from, size); },
        [&](unsigned char byte) {
            char escape[6];
            out.append(escape, write_escaped_byte(escape, byte));
        });
}

char* write_json_string(char* to, std::string_view text) {
    const std::uint8_t seen = byte_classes(text);
    if ((seen & 2) != 0 && !is_valid_utf8(text)) {
        const std::string replaced = replaced_json_string(text);
        std::memcpy(to, replaced.data(), replaced.size());
        return to + replaced.size();
    }
    *to++ = '"';
    if (seen == 0) {
        if (!text.empty()) {
            std::memcpy(to, text.data(), text.size());
        }
        to += text.size();
    } else {
        visit_escapes(
            text,
            [&](const char* from, std::size_t size) {
                if (size != 0) {
                    std::memcpy(to, from, size);
                    to += size;
                }
            },
            [&](unsigned char byte) { to = write_escaped_byte(to, byte); });
    }
    *to++ = '"';
    return to;
}

} // namespace wrenfold
