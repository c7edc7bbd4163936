// In-memory byte channels for tests of the JSON-RPC wire: a source that hands out its bytes in
// chunks of a chosen size (to cut frames at every boundary) and may fail, and a recording sink.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/byte_stream.h"

namespace wrenfold::testing {

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string bytes, std::size_t chunk = static_cast<std::size_t>(-1))
        : bytes_(std::move(bytes)), chunk_(chunk) {}
    // After the bytes run out, reads fail with this text instead of reporting end of input.
    void fail_at_end(std::string text) { failure_ = std::move(text); }

    std::expected<std::size_t, std::string> read(std::span<char> buffer) override;
    std::size_t bytes_read() const { return position_; }
    std::size_t largest_request() const { return largest_request_; }

private:
    std::string bytes_;
    std::size_t chunk_;
    std::size_t position_ = 0;
    std::size_t largest_request_ = 0;
    std::optional<std::string> failure_;
};

class MemorySink final : public ByteSink {
public:
    std::expected<void, std::string> write_all(std::span<const std::string_view> pieces) override;
    // Every write from now on fails with this text.
    void fail_with(std::string text);
    std::string written() const;

private:
    mutable std::mutex mutex_;
    std::string written_;
    std::optional<std::string> failure_;
};

} // namespace wrenfold::testing
