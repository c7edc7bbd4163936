/*
 * Serves the in-memory source's chunked reads and the recording sink's writes; each sink method
 * takes the same mutex, so writes from several threads and a test reading the record do not
 * interleave.
 */
#include "support/memory_streams.h"

#include <algorithm>
#include <cstring>

namespace wrenfold::testing {

std::expected<std::size_t, std::string> MemorySource::read(std::span<char> buffer) {
    largest_request_ = std::max(largest_request_, buffer.size());
    // The failure shows only once every byte has been handed out; without one, a read at the end
    // returns 0.
    if (position_ == bytes_.size() && failure_) {
        return std::unexpected(*failure_);
    }
    // Smallest of buffer, chunk and remainder: with 10 bytes, chunk 3 and position 9, an 8-byte
    // buffer gets 1.
    const std::size_t n = std::min({buffer.size(), chunk_, bytes_.size() - position_});
    std::memcpy(buffer.data(), bytes_.data() + position_, n);
    position_ += n;
    return n;
}

std::expected<void, std::string> MemorySink::write_all(std::span<const std::string_view> pieces) {
    std::lock_guard lock(mutex_);
    // A failing write records none of its pieces.
    if (failure_) {
        return std::unexpected(*failure_);
    }
    for (const std::string_view piece : pieces) {
        written_.append(piece);
    }
    return {};
}

void MemorySink::fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
}

std::string MemorySink::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

} // namespace wrenfold::testing
