// The process's own standard streams as raw byte channels. The JSON-RPC server reads its frames
// from standard input and writes frames to standard output through these, never through iostreams,
// so no library buffering or newline translation sits between the wire and the framing code.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace wrenfold::platform {

// Reads at most `buffer.size()` bytes from standard input; 0 means end of input (a closed pipe
// included). Reads interrupted by a signal are retried; any other failure gives the system's text.
std::expected<std::size_t, std::string> read_standard_input(std::span<char> buffer);

// Writes every byte of every piece, in order, to standard output; a short write is continued.
std::expected<void, std::string> write_standard_output(std::span<const std::string_view> pieces);

// Writes the text to standard error in one go, best effort: a failing error stream is ignored.
void write_standard_error(std::string_view text);

// A write to a pipe whose reader has gone must fail with an error instead of ending the process.
void ignore_broken_pipe_signal();

} // namespace wrenfold::platform
