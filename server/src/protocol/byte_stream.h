// Byte channels under the JSON-RPC wire: the frame reader pulls from a `ByteSource` through a
// `BufferedReader`, the writer thread pushes frames into a `ByteSink`. The process uses its
// standard streams; tests, the fuzzer and the benchmark use in-memory channels.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace wrenfold {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads at most `buffer.size()` bytes; 0 means end of input. Interrupted reads are retried
    // below this interface; an error carries the system's text.
    virtual std::expected<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all pieces in order, then flushes; an error carries the system's text.
    virtual std::expected<void, std::string>
    write_all(std::span<const std::string_view> pieces) = 0;
};

// One read buffer in front of a source, kept for the life of the serve loop so that bytes of the
// next frame read together with the current one are not lost.
class BufferedReader {
public:
    static constexpr std::size_t kDefaultCapacity = 8192;

    explicit BufferedReader(ByteSource& source, std::size_t capacity = kDefaultCapacity);

    // The bytes held now, reading once from the source when none are held; empty at end of input.
    std::expected<std::string_view, std::string> fill();
    std::string_view buffered() const { return {buffer_.get() + begin_, end_ - begin_}; }
    void consume(std::size_t count) { begin_ += count; }
    std::size_t capacity() const { return capacity_; }
    // Reads past the buffer straight into `target`; only valid while nothing is buffered.
    std::expected<std::size_t, std::string> read_direct(std::span<char> target);

private:
    ByteSource& source_;
    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The process's standard streams.
class StandardInput final : public ByteSource {
public:
    std::expected<std::size_t, std::string> read(std::span<char> buffer) override;
};

class StandardOutput final : public ByteSink {
public:
    std::expected<void, std::string> write_all(std::span<const std::string_view> pieces) override;
};

} // namespace wrenfold
