// Framing + parsing + encoding of JSON-RPC messages as the serve loop and writer do them: frames
// read from a source that hands out pipe-sized (64 KiB) reads, each body parsed, serialized back
// compactly and framed into a sink that discards it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "protocol/byte_stream.h"
#include "protocol/frame.h"
#include "protocol/json_codec.h"

namespace wrenfold {
namespace {

constexpr std::size_t kPipeBytes = 65536;

// A message of about `bytes` bytes shaped like a state notification: objects of short texts.
std::string message_of(std::size_t bytes) {
    Json rows = Json::array();
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["method"] = "workflow/stateChanged";
    std::size_t size = 64;
    for (int i = 0; size < bytes; ++i) {
        Json row = Json::object();
        row["metadataType"] = "CustomField";
        row["name"] = "Account.Field_" + std::to_string(i) + "__c";
        row["change"] = "UPDATE";
        row["deployable"] = true;
        row["count"] = i;
        size += to_compact_json(row).size() + 1;
        rows.push_back(std::move(row));
    }
    message["params"] = Json::object({{"state", Json::object({{"differences", rows}})}});
    return to_compact_json(message);
}

class RepeatingSource final : public ByteSource {
public:
    explicit RepeatingSource(std::string frame) : frame_(std::move(frame)) {}
    std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
        const std::size_t n = std::min({buffer.size(), kPipeBytes, frame_.size() - position_});
        std::memcpy(buffer.data(), frame_.data() + position_, n);
        position_ = (position_ + n) % frame_.size();
        return n;
    }

private:
    std::string frame_;
    std::size_t position_ = 0;
};

class DiscardingSink final : public ByteSink {
public:
    std::expected<void, std::string> write_all(std::span<const std::string_view> pieces) override {
        for (const auto piece : pieces) {
            written += piece.size();
        }
        return {};
    }
    std::size_t written = 0;
};

void BM_FrameRoundTrip(benchmark::State& state) {
    const std::string body = message_of(static_cast<std::size_t>(state.range(0)));
    RepeatingSource source(frame_header(body.size()) + body);
    BufferedReader input(source);
    DiscardingSink sink;
    for (auto _ : state) {
        auto frame = read_frame(input);
        auto value = parse_json_text(**frame);
        const std::string out = to_compact_json(*value);
        const std::string header = frame_header(out.size());
        const std::array<std::string_view, 2> pieces{header, out};
        (void)sink.write_all(pieces);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.SetItemsProcessed(state.iterations());
    state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_FrameRoundTrip)->Arg(1024)->Arg(1024 * 1024);

// Framing alone: what one copy of the body out of the read buffer costs.
void BM_ReadFrameOnly(benchmark::State& state) {
    const std::string body = message_of(static_cast<std::size_t>(state.range(0)));
    RepeatingSource source(frame_header(body.size()) + body);
    BufferedReader input(source);
    for (auto _ : state) {
        auto frame = read_frame(input);
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadFrameOnly)->Arg(1024)->Arg(1024 * 1024);

} // namespace
} // namespace wrenfold
