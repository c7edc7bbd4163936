#include "protocol/writer.h"

#include <array>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "platform/standard_streams.h"
#include "protocol/frame.h"
#include "protocol/json_codec.h"

namespace wrenfold {

void run_writer(OutgoingReceiver receiver, ByteSink& output) {
    while (auto message = receiver.receive()) {
        std::string buffer;
        std::size_t start = 0;
        try {
            // A message that arrives as text was encoded by its sender and is framed as it is,
            // from where it begins in its buffer.
            std::tie(buffer, start) = std::move(*message).take_wire_buffer();
        } catch (const Json::exception& error) {
            platform::write_standard_error(
                fmt::format("wrenfold: failed to serialize outgoing message: {}\n", error.what()));
            continue;
        }
        message.reset();
        const std::string_view body = std::string_view(buffer).substr(start);
        const std::string header = frame_header(body.size());
        const std::array<std::string_view, 2> pieces{header, body};
        if (auto written = output.write_all(pieces); !written) {
            platform::write_standard_error(
                fmt::format("wrenfold: writer stream closed: {}\n", written.error()));
            return; // the receiver goes with this frame, so every later send fails
        }
    }
}

} // namespace wrenfold
