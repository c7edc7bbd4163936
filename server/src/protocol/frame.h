// Content-Length framing of JSON-RPC messages on the standard streams: `read_frame` takes one
// frame body off the input for the serve loop; `frame_header` is what the writer thread puts in
// front of every outgoing body. Nothing here looks inside a body.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "protocol/byte_stream.h"

namespace wrenfold {

// A header line may hold this many bytes, its line terminator included.
inline constexpr std::size_t kMaxHeaderLineBytes = 8192;
// A body may hold this many bytes (64 MiB); exactly this many is accepted.
inline constexpr std::uint64_t kMaxFrameBodyBytes = 67108864;

struct FrameError {
    enum class Kind {
        MissingContentLength,
        InvalidContentLength,
        HeaderLineTooLong,
        UnexpectedEof,
        Io
    };

    Kind kind;
    // InvalidContentLength: the offending value text; Io: the I/O error's text.
    std::string detail;
    // HeaderLineTooLong: the bytes of the line read before it was refused.
    std::size_t line_bytes = 0;

    std::string text() const;
    bool operator==(const FrameError&) const = default;
};

// One body of exactly the announced length, end of input (none), or a framing failure.
using FrameResult = std::expected<std::optional<std::string>, FrameError>;

FrameResult read_frame(BufferedReader& input);

// "Content-Length: <n>\r\n\r\n" for a body of n bytes.
std::string frame_header(std::size_t body_bytes);
void append_frame_header(std::string& out, std::size_t body_bytes);

} // namespace wrenfold
