#include "protocol/writer.h"

#include <array>
#include <cstddef>
#include <deque>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The messages taken from the queue at once, framed together so that one system call writes
// them all. Headers and short texts are copied into one buffer, in order; a long text is written
// from where it lies (a shared state is never copied), between the copied bytes around it.
class FrameBatch {
public:
    // Adds the message's frame; false (after a line on the standard error) when a tree cannot
    // be serialized, which drops that message alone.
    bool add(OutgoingMessage& message) {
        std::array<std::string_view, 3> body;
        std::size_t count = 0;
        if (const SharedWireText* shared = message.shared()) {
            body = {shared->head(), *shared->text, shared->tail()};
            count = 3;
        } else if (message.is_text()) {
            // A message that arrives as text was encoded by its sender and is framed as it is.
            body[0] = message.text();
            count = 1;
        } else {
            try {
                serialized_.push_back(std::move(message).take_compact_text());
            } catch (const Json::exception& error) {
                platform::write_standard_error(fmt::format(
                    "wrenfold: failed to serialize outgoing message: {}\n", error.what()));
                return false;
            }
            body[0] = serialized_.back();
            count = 1;
        }
        std::size_t size = 0;
        for (std::size_t i = 0; i < count; ++i) {
            size += body[i].size();
        }
        append_frame_header(copied_, size);
        for (std::size_t i = 0; i < count; ++i) {
            if (body[i].size() < kCopiedBelow) {
                copied_.append(body[i]);
            } else {
                segments_.push_back(Segment{copied_.size(), body[i]});
            }
        }
        ++frames_;
        return true;
    }

    bool empty() const { return frames_ == 0; }

    // Writes every frame in order; the error text of a failed write.
    std::optional<std::string> write(ByteSink& output) {
        std::vector<std::string_view> pieces;
        pieces.reserve(2 * segments_.size() + 1);
        std::size_t from = 0;
        for (const Segment& segment : segments_) {
            pieces.push_back(std::string_view(copied_).substr(from, segment.after - from));
            pieces.push_back(segment.text);
            from = segment.after;
        }
        pieces.push_back(std::string_view(copied_).substr(from));
        auto written = output.write_all(pieces);
        frames_ = 0;
        segments_.clear();
        copied_.clear();
        serialized_.clear();
        if (!written) {
            return std::move(written.error());
        }
        return std::nullopt;
    }

private:
    // Texts shorter than this are copied: for them a piece of their own costs the system more.
    static constexpr std::size_t kCopiedBelow = 4096;

    // A text written from where it lies, after the copied bytes up to `after`.
    struct Segment {
        std::size_t after;
        std::string_view text;
    };
    std::size_t frames_ = 0;
    std::string copied_;
    std::vector<Segment> segments_;
    // A deque, so that a tree serialized later never moves the text of an earlier one.
    std::deque<std::string> serialized_;
};

// Messages framed into one write: enough to write a burst of small replies in one system call,
// few enough that the list of pieces stays short.
constexpr std::size_t kBatchMessages = 256;

} // namespace

void run_writer(OutgoingReceiver receiver, ByteSink& output) {
    std::vector<OutgoingMessage> messages;
    FrameBatch batch;
    const auto flush = [&]() -> bool {
        if (batch.empty()) {
            return true;
        }
        if (auto failed = batch.write(output)) {
            platform::write_standard_error(
                fmt::format("wrenfold: writer stream closed: {}\n", *failed));
            return false;
        }
        return true;
    };
    while (receiver.receive_all(messages)) {
        const std::span<OutgoingMessage> taken(messages);
        // The messages framed but not yet written start here; once written they are released.
        std::size_t pending = 0;
        const auto write_pending = [&](std::size_t end) -> bool {
            const bool written = flush();
            receiver.written(taken.subspan(pending, end - pending));
            pending = end;
            return written;
        };
        for (std::size_t i = 0; i < taken.size(); ++i) {
            if (const auto pieces = taken[i].piecewise()) {
                // Produced as it is written: what is batched before it goes first.
                if (!write_pending(i) || !write_piecewise(*pieces, output)) {
                    return; // the receiver goes with this frame, so every later send fails
                }
                receiver.written(taken.subspan(i, 1));
                pending = i + 1;
                continue;
            }
            batch.add(taken[i]);
            if (i + 1 - pending == kBatchMessages && !write_pending(i + 1)) {
                return; // the receiver goes with this frame, so every later send fails
            }
        }
        if (!write_pending(taken.size())) {
            return; // the receiver goes with this frame, so every later send fails
        }
    }
}

} // namespace wrenfold
