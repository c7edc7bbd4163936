#include "protocol/writer.h"

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "platform/standard_streams.h"
#include "protocol/frame.h"
#include "protocol/json_codec.h"

namespace wrenfold {
namespace {

// A text produced in pieces: once to learn its length for the header, then again into the
// output. A text that cannot be produced is dropped with a line on the standard error, as a tree
// that cannot be serialized is. Answers false once the output has failed (or, which would be a
// fault of the producer, the second pass did not give the bytes the first one counted): the
// stream is then unusable.
bool write_piecewise(const PiecewiseText& text, ByteSink& output) {
    std::string piece;
    std::size_t length = 0;
    try {
        text.produce(piece, [&](std::string& out) {
            length += out.size();
            out.clear();
        });
    } catch (const std::exception& error) {
        platform::write_standard_error(
            fmt::format("wrenfold: failed to serialize outgoing message: {}\n", error.what()));
        return true;
    }
    length += piece.size();
    piece.clear();

    std::optional<std::string> failure;
    const auto put = [&](std::string_view bytes) {
        const std::array<std::string_view, 1> pieces{bytes};
        if (auto sent = output.write_all(pieces); !sent) {
            failure = std::move(sent.error());
        }
    };
    put(frame_header(length));
    std::size_t written = 0;
    const auto write = [&](std::string_view bytes) {
        if (failure) {
            return;
        }
        if (written + bytes.size() > length) {
            failure = "a piecewise message grew after it was measured";
            return;
        }
        written += bytes.size();
        put(bytes);
    };
    text.produce(piece, [&](std::string& out) {
        write(out);
        out.clear();
    });
    write(piece);
    if (!failure && written != length) {
        failure = "a piecewise message shrank after it was measured";
    }
    if (failure) {
        platform::write_standard_error(
            fmt::format("wrenfold: writer stream closed: {}\n", *failure));
        return false;
    }
    return true;
}

} // namespace

void run_writer(OutgoingReceiver receiver, ByteSink& output) {
    while (auto message = receiver.receive()) {
        if (const auto pieces = message->piecewise()) {
            message.reset();
            if (!write_piecewise(*pieces, output)) {
                return; // the receiver goes with this frame, so every later send fails
            }
            continue;
        }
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
