// JSON-RPC 2.0 envelopes of the server's replies and notifications, and the error value that
// request handlers return. Members stand in the order the client's tooling expects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json_codec.h"

namespace wrenfold {

// JSON-RPC error codes the server answers with.
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;
inline constexpr std::int64_t kServerError = -32000;

struct JsonRpcError {
    std::int64_t code = kInternalError;
    std::string message;
    std::optional<Json> data;

    bool operator==(const JsonRpcError&) const = default;
};

// The id of a request as the client wrote it. The client matches replies by the id's text, and
// a parsed number loses what the client sent in an integer beyond 64 bits or in -0, so a number
// whose compact form differs from what was written keeps its written text for the reply.
class RequestId {
public:
    RequestId(Json value) : value_(std::move(value)) {} // NOLINT(google-explicit-constructor)
    // `written` is the value's text in the request; it is kept only for a number whose compact
    // form is different.
    static RequestId written_as(Json value, std::string_view written);
    // An id kept only as the text it goes back as, for an id too large to hold as a tree: the
    // written text of a number, the compact JSON of any other value. Its `value` is null.
    static RequestId from_text(std::string text);

    const Json& value() const { return value_; }
    bool keeps_written_text() const { return !written_.empty(); }
    // The id as it goes back: the written text of a number that keeps it, else compact JSON.
    std::string compact_text() const;
    void append_compact_text(std::string& out) const;
    // The size of the text the id keeps; 0 when it keeps none.
    std::size_t written_text_size() const { return written_.size(); }

private:
    Json value_;
    std::string written_;
};

// One complete message on its way to the client. A tree is serialized only by the writer
// thread; a message written as text (a workflow state) was encoded once by its sender.
using OutgoingMessage = WireJson;

// {"jsonrpc":"2.0","id":…,"result":…}; a result given as text gives a message in text.
OutgoingMessage encode_result_response(Json id, WireJson result);
OutgoingMessage encode_result_response(const RequestId& id, WireJson result);
// {"jsonrpc":"2.0","id":…,"error":{"code":…,"message":…[,"data":…]}}
OutgoingMessage encode_error_response(Json id, const JsonRpcError& error);
OutgoingMessage encode_error_response(const RequestId& id, const JsonRpcError& error);
// {"jsonrpc":"2.0","method":…,"params":…}; params given as text give a message in text.
OutgoingMessage encode_notification(std::string_view method, WireJson params);

// Spare bytes a sender of a large text value keeps in front of it, enough for the envelope of a
// reply with a short id, so that the value is not copied again to be wrapped.
inline constexpr std::size_t kEnvelopeRoom = 96;

// The text forms of the two envelopes, for a sender that writes a large value straight after
// them: each appends the envelope up to and including "result": or "params":, and the sender
// closes it with `end_envelope_text` after the value.
void begin_result_response_text(std::string& out, const RequestId& id);
void begin_notification_text(std::string& out, std::string_view method);
inline void end_envelope_text(std::string& out) {
    out += '}';
}

} // namespace wrenfold
