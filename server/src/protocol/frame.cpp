#include "protocol/frame.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace wrenfold {
namespace {

constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). With
// `allow_cut_tail`, a sequence cut short by the end of the bytes counts as valid: the bytes
// are a prefix of a longer line that was not read.
bool is_valid_utf8_frame(std::string_view bytes, bool allow_cut_tail) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                low = 0xA0;
            } else if (lead == 0xED) {
                high = 0x9F;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F;
            }
        } else {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            if (p + i == end) {
                return allow_cut_tail;
            }
            const unsigned char c = p[i];
            if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) {
                return false;
            }
        }
        p += length;
    }
    return true;
}

// Length of the Unicode white-space character at the start (or end) of valid UTF-8, or 0.
std::size_t white_space_prefix(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const auto c0 = static_cast<unsigned char>(s[0]);
    if ((c0 >= 0x09 && c0 <= 0x0D) || c0 == 0x20) {
        return 1;
    }
    if (s.size() >= 2 && c0 == 0xC2 && (s[1] == '\x85' || s[1] == '\xA0')) {
        return 2;
    }
    if (s.size() >= 3) {
        const auto c1 = static_cast<unsigned char>(s[1]);
        const auto c2 = static_cast<unsigned char>(s[2]);
        if ((c0 == 0xE1 && c1 == 0x9A && c2 == 0x80) || (c0 == 0xE3 && c1 == 0x80 && c2 == 0x80)) {
            return 3;
        }
        if (c0 == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
            return 3;
        }
        if (c0 == 0xE2 && c1 == 0x81 && c2 == 0x9F) {
            return 3;
        }
    }
    return 0;
}

std::size_t white_space_suffix(std::string_view s) {
    // A character is at most four bytes; try each start position from the shortest.
    for (std::size_t length = 1; length <= std::min<std::size_t>(3, s.size()); ++length) {
        const std::string_view tail = s.substr(s.size() - length);
        if (white_space_prefix(tail) == length) {
            return length;
        }
    }
    return 0;
}

std::string_view trim_frame_white_space(std::string_view s) {
    while (const std::size_t n = white_space_prefix(s)) {
        s.remove_prefix(n);
    }
    while (const std::size_t n = white_space_suffix(s)) {
        s.remove_suffix(n);
    }
    return s;
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// At most one leading "+", then one or more ASCII digits, without overflow.
std::optional<std::uint64_t> parse_length_value(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

FrameError frame_error_of(FrameError::Kind kind, std::string detail = {},
                          std::size_t line_bytes = 0) {
    return FrameError{kind, std::move(detail), line_bytes};
}

enum class LineEnd { Complete, TooLong };

// Reads one line (up to and including LF, or to the end of input) into `line`, but never more
// than one byte past the limit: an endless line costs at most 8193 bytes of memory.
std::expected<LineEnd, FrameError> read_header_line(BufferedReader& input, std::string& line) {
    for (;;) {
        auto held = input.fill();
        if (!held) {
            return std::unexpected(frame_error_of(FrameError::Kind::Io, std::move(held.error())));
        }
        if (held->empty()) {
            return LineEnd::Complete;
        }
        const std::size_t room = kMaxHeaderLineBytes + 1 - line.size();
        const std::string_view window = held->substr(0, room);
        const auto* lf = static_cast<const char*>(std::memchr(window.data(), '\n', window.size()));
        const std::size_t take =
            lf != nullptr ? static_cast<std::size_t>(lf - window.data()) + 1 : window.size();
        line.append(window.data(), take);
        input.consume(take);
        if (line.size() > kMaxHeaderLineBytes) {
            return LineEnd::TooLong;
        }
        if (lf != nullptr) {
            return LineEnd::Complete;
        }
    }
}

// The next line, up to and including its LF, when the buffer holds all of it within the limit;
// consumed. Empty otherwise, and nothing consumed.
std::string_view whole_buffered_line(BufferedReader& input) {
    const std::string_view held = input.buffered();
    const std::size_t window = std::min(held.size(), kMaxHeaderLineBytes);
    const auto* lf = static_cast<const char*>(std::memchr(held.data(), '\n', window));
    if (lf == nullptr) {
        return {};
    }
    const std::string_view line = held.substr(0, static_cast<std::size_t>(lf - held.data()) + 1);
    input.consume(line.size());
    return line;
}

std::optional<FrameError> read_body(BufferedReader& input, std::string& body, std::size_t length) {
    std::optional<FrameError> failure;
    // One allocation of exactly the announced size; bytes go from the read buffer or straight
    // from the input into it, never through another copy.
    // The operation works to `length`, never to its second argument: libstdc++ 12 passes the
    // grown capacity there, which may exceed the requested size.
    body.resize_and_overwrite(length, [&](char* data, std::size_t /*capacity*/) {
        const std::size_t size = length;
        std::size_t filled = 0;
        while (filled < size) {
            const std::size_t wanted = size - filled;
            if (input.buffered().empty() && wanted >= input.capacity()) {
                auto n = input.read_direct(std::span<char>(data + filled, wanted));
                if (!n) {
                    failure = frame_error_of(FrameError::Kind::Io, std::move(n.error()));
                    return filled;
                }
                if (*n == 0) {
                    failure = frame_error_of(FrameError::Kind::UnexpectedEof);
                    return filled;
                }
                filled += *n;
                continue;
            }
            auto held = input.fill();
            if (!held) {
                failure = frame_error_of(FrameError::Kind::Io, std::move(held.error()));
                return filled;
            }
            if (held->empty()) {
                failure = frame_error_of(FrameError::Kind::UnexpectedEof);
                return filled;
            }
            const std::size_t take = std::min(held->size(), wanted);
            std::memcpy(data + filled, held->data(), take);
            input.consume(take);
            filled += take;
        }
        return filled;
    });
    return failure;
}

// The header as clients write it, "Content-Length: <digits>" CR LF CR LF, when the buffer holds
// all of it: its length, and the header consumed. Anything else is left to the general reading
// of header lines, which gives the same length for this form.
std::optional<std::uint64_t> buffered_plain_header(BufferedReader& input) {
    constexpr std::string_view kName = "Content-Length: ";
    constexpr std::size_t kMostDigits = 19; // never overflows 64 bits
    const std::string_view held = input.buffered();
    if (!held.starts_with(kName)) {
        return std::nullopt;
    }
    std::size_t at = kName.size();
    std::uint64_t value = 0;
    while (at < held.size() && at - kName.size() < kMostDigits && held[at] >= '0' &&
           held[at] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(held[at] - '0');
        ++at;
    }
    if (at == kName.size() || !held.substr(at).starts_with("\r\n\r\n")) {
        return std::nullopt;
    }
    input.consume(at + 4);
    return value;
}

FrameResult checked_body(BufferedReader& input, std::uint64_t content_length) {
    if (content_length > kMaxFrameBodyBytes) {
        return std::unexpected(
            frame_error_of(FrameError::Kind::InvalidContentLength, std::to_string(content_length)));
    }
    std::string body;
    if (auto failure = read_body(input, body, static_cast<std::size_t>(content_length))) {
        return std::unexpected(std::move(*failure));
    }
    return std::optional<std::string>(std::move(body));
}

} // namespace

std::string FrameError::text() const {
    switch (kind) {
    case Kind::MissingContentLength:
        return "frame header did not contain Content-Length";
    case Kind::InvalidContentLength:
        return fmt::format("invalid Content-Length value: {}", detail);
    case Kind::HeaderLineTooLong:
        return fmt::format("header line of {} bytes exceeded the {}-byte limit", line_bytes,
                           kMaxHeaderLineBytes);
    case Kind::UnexpectedEof:
        return "stream ended before the framed payload completed";
    case Kind::Io:
        return detail;
    }
    return detail;
}

FrameResult read_frame(BufferedReader& input) {
    bool header_seen = false;
    std::optional<std::uint64_t> content_length = buffered_plain_header(input);
    if (content_length) {
        return checked_body(input, *content_length);
    }
    std::string gathered;
    for (;;) {
        // A line held whole in the buffer is read where it lies (until the next read from the
        // input); one that is not is gathered into `gathered`.
        std::string_view line = whole_buffered_line(input);
        bool too_long = false;
        if (line.empty()) {
            gathered.clear();
            auto end = read_header_line(input, gathered);
            if (!end) {
                return std::unexpected(std::move(end.error()));
            }
            too_long = *end == LineEnd::TooLong;
            line = gathered;
        }
        if (!is_valid_utf8_frame(line, too_long)) {
            return std::unexpected(frame_error_of(FrameError::Kind::Io, std::string(kInvalidUtf8)));
        }
        if (line.empty()) {
            if (header_seen) {
                return std::unexpected(frame_error_of(FrameError::Kind::UnexpectedEof));
            }
            return std::optional<std::string>();
        }
        if (too_long) {
            return std::unexpected(
                frame_error_of(FrameError::Kind::HeaderLineTooLong, {}, line.size()));
        }
        std::string_view content = line;
        while (!content.empty() && (content.back() == '\r' || content.back() == '\n')) {
            content.remove_suffix(1);
        }
        if (content.empty()) {
            break;
        }
        header_seen = true;
        const std::size_t colon = content.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        if (!equals_ascii_ignoring_case(trim_frame_white_space(content.substr(0, colon)),
                                        "Content-Length")) {
            continue;
        }
        const std::string_view value = trim_frame_white_space(content.substr(colon + 1));
        const auto parsed = parse_length_value(value);
        if (!parsed) {
            return std::unexpected(
                frame_error_of(FrameError::Kind::InvalidContentLength, std::string(value)));
        }
        content_length = parsed;
    }
    if (!content_length) {
        return std::unexpected(frame_error_of(FrameError::Kind::MissingContentLength));
    }
    return checked_body(input, *content_length);
}

std::string frame_header(std::size_t body_bytes) {
    std::string header;
    append_frame_header(header, body_bytes);
    return header;
}

void append_frame_header(std::string& out, std::size_t body_bytes) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), body_bytes).ptr;
    out.append("Content-Length: ").append(digits.data(), end).append("\r\n\r\n");
}

} // namespace wrenfold
