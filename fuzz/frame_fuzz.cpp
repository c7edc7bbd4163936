// Fuzzes the JSON-RPC wire: arbitrary bytes cut into reads of a fuzzer-chosen size go through
// `read_frame`, every body through `handle_message`, and every reply through the writer's
// serialization. "initialize" is allowed, with its workspace pinned to one scratch folder.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "dispatch/message_handler.h"
#include "endpoint_memory.h"
#include "support/unavailable_app_service.h"
#include "protocol/byte_stream.h"
#include "protocol/frame.h"
#include "protocol/json_codec.h"

namespace {

using namespace wrenfold;

class ChunkedSource final : public ByteSource {
public:
    ChunkedSource(const std::uint8_t* data, std::size_t size, std::size_t chunk)
        : data_(data), size_(size), chunk_(chunk) {}
    std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
        const std::size_t n = std::min({buffer.size(), chunk_, size_ - position_});
        std::memcpy(buffer.data(), data_ + position_, n);
        position_ += n;
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t chunk_;
    std::size_t position_ = 0;
};

const std::string& scratch_workspace() {
    static const std::string path = [] {
        const auto folder = std::filesystem::temp_directory_path() / "wrenfold-frame-fuzz";
        std::filesystem::create_directories(folder);
        return folder.string();
    }();
    return path;
}

// Keeps the fuzzer from making folders wherever an input points "workspaceRoot".
std::string pin_workspace(const std::string& body) {
    auto parsed = parse_json_text(body);
    if (!parsed || !parsed->is_object()) {
        return body;
    }
    const auto params = parsed->find("params");
    if (params == parsed->end() || !params->is_object()) {
        return body;
    }
    const auto root = params->find("workspaceRoot");
    if (root == params->end() || !root->is_string() ||
        root->get_ref<const std::string&>().empty()) {
        return body;
    }
    *root = scratch_workspace();
    return to_compact_json(*parsed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t chunk = 1 + data[0] % 64;
    ChunkedSource source(data + 1, size - 1, chunk == 64 ? SIZE_MAX : chunk);
    BufferedReader input(source);

    auto [sender, receiver] = make_outgoing_queue();
    {
        // A service that can do nothing: no input may start a process or touch user data.
        DispatcherContext context(sender, [](const std::string&, std::shared_ptr<ProgressReporter>,
                                             std::shared_ptr<SessionLogger>) {
            return AppAssembly{std::make_shared<testing::UnavailableAppService>(),
                               new_cli_result_cache(),
                               std::make_shared<FileEndpointMemory>(std::nullopt)};
        });
        for (;;) {
            auto frame = read_frame(input);
            if (!frame || !frame->has_value()) {
                if (!frame) {
                    (void)frame.error().text();
                }
                break;
            }
            if (auto reply = handle_message(context, pin_workspace(**frame))) {
                (void)sender.send(std::move(*reply));
            }
            if (std::holds_alternative<ShutDown>(context.life_state)) {
                break;
            }
        }
        shut_down_server(context);
    }
    { [[maybe_unused]] const OutgoingSender released = std::move(sender); }
    while (auto message = receiver.receive()) {
        const std::string body = to_compact_json(*message);
        (void)frame_header(body.size());
        // Everything the server writes must read back as JSON (replies may nest one level
        // deeper than any input, so the plain parser is used here).
        if (Json::parse(body, nullptr, /*allow_exceptions=*/false).is_discarded()) {
            __builtin_trap();
        }
    }
    return 0;
}
