/*
 * BufferedReader keeps one fixed buffer in front of a ByteSource, with begin_ and end_ marking the
 * unread bytes. fill refills the buffer only once every held byte has been consumed, and
 * read_direct bypasses it for large reads, which needs the buffer to be empty. StandardInput and
 * StandardOutput pass straight through to the platform's standard stream calls.
 */
#include "protocol/byte_stream.h"

#include "abort.h"
#include "platform/standard_streams.h"

namespace wrenfold {

BufferedReader::BufferedReader(ByteSource& source, std::size_t capacity)
    : source_(source), capacity_(capacity), buffer_(std::make_unique<char[]>(capacity)) {}

std::expected<std::string_view, std::string> BufferedReader::fill() {
    if (begin_ == end_) {
        // Rewinding to the start gives the next read the whole capacity; e.g. once all 8192 bytes
        // are consumed, begin_ and end_ both go back to 0.
        begin_ = 0;
        end_ = 0;
        auto n = source_.read(std::span<char>(buffer_.get(), capacity_));
        // On a read error begin_ and end_ are already 0, so the reader holds nothing afterwards.
        if (!n) {
            return std::unexpected(std::move(n.error()));
        }
        end_ = *n;
    }
    return buffered();
}

std::expected<std::size_t, std::string> BufferedReader::read_direct(std::span<char> target) {
    // Bytes still buffered would otherwise come out after the bytes read directly, out of order.
    check_invariant(begin_ == end_, "direct read while bytes are buffered");
    return source_.read(target);
}

std::expected<std::size_t, std::string> StandardInput::read(std::span<char> buffer) {
    return platform::read_standard_input(buffer);
}

std::expected<void, std::string>
StandardOutput::write_all(std::span<const std::string_view> pieces) {
    // Raw writes reach the pipe directly; there is no user-space buffer left to flush.
    return platform::write_standard_output(pieces);
}

} // namespace wrenfold
