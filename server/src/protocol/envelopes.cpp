/*
 * Builds JSON-RPC reply and notification messages in one of two forms: a tree that the writer
 * thread serializes later, or finished text when the value came as text or the id keeps its
 * written text. The text paths append the same bytes the trees serialize to, using
 * begin_result_response_text and begin_notification_text. RequestId decides through
 * keeps_written_text which path a response takes.
 */
#include "protocol/envelopes.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "protocol/json_writers.h"

namespace wrenfold {

RequestId RequestId::written_as(Json value, std::string_view written) {
    RequestId id(std::move(value));
    // Only a number can keep written text, and only when it differs from the compact form; a `5`
    // written as `5` keeps nothing.
    if (id.value_.is_number() && to_compact_json(id.value_) != written) {
        id.written_ = std::string(written);
    }
    return id;
}

RequestId RequestId::from_text(std::string text) {
    // The value stays null and only the text goes back, so value() cannot rebuild this id.
    RequestId id(nullptr);
    id.written_ = std::move(text);
    return id;
}

std::string RequestId::compact_text() const {
    return keeps_written_text() ? written_ : to_compact_json(value_);
}

void RequestId::append_compact_text(std::string& out) const {
    if (keeps_written_text()) {
        out += written_;
    } else if (value_.is_number_unsigned()) {
        // An unsigned number is formatted straight into the output without a temporary string.
        const fmt::format_int digits(value_.get<std::uint64_t>());
        out.append(digits.data(), digits.size());
    } else {
        out += to_compact_json(value_);
    }
}

OutgoingMessage encode_result_response(Json id, WireJson result) {
    return encode_result_response(RequestId(std::move(id)), std::move(result));
}

OutgoingMessage encode_result_response(const RequestId& id, WireJson result) {
    // Shared text is not copied; only its `around` and `head_size` change, so this reply's
    // envelope comes before the shared bytes.
    if (SharedWireText* pieces = result.shared()) {
        // The id goes into the message's own envelope; the shared text stays as it is.
        std::string around;
        around.reserve(kEnvelopeRoom + pieces->around.size());
        begin_result_response_text(around, id);
        const std::size_t own = around.size();
        around += pieces->around;
        around += '}';
        // The head grows by exactly the envelope's length; e.g. a 30-byte envelope in front of a
        // 10-byte head makes it 40.
        pieces->head_size += own;
        pieces->around = std::move(around);
        return result;
    }
    // A tree cannot carry the id's written text, so a tree value is first turned into compact text
    // and then takes the verbatim-id branch below.
    if (!result.is_text() && id.keeps_written_text()) {
        result = WireJson::compact_text(std::move(result).take_compact_text());
    }
    if (result.is_text() && id.keeps_written_text()) {
        // The id may be as large as the frame was: the message is written once, in place.
        const std::string_view value = result.text();
        std::string out;
        out.reserve(value.size() + id.written_text_size() + 32);
        begin_result_response_text(out, id);
        out += value;
        end_envelope_text(out);
        return WireJson::compact_text(std::move(out));
    }
    // wrap_text puts the head in front of the value; the envelope test shows that a value kept
    // behind spare bytes takes its envelope there.
    if (result.is_text()) {
        std::string head;
        begin_result_response_text(head, id);
        result.wrap_text(head, "}");
        return result;
    }
    // Members are set in JSON-RPC order; the envelope tests check that this tree compacts to the
    // same bytes as the text path.
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id.value();
    message["result"] = std::move(result).take_tree();
    return message;
}

OutgoingMessage encode_error_response(Json id, const JsonRpcError& error) {
    return encode_error_response(RequestId(std::move(id)), error);
}

OutgoingMessage encode_error_response(const RequestId& id, const JsonRpcError& error) {
    Json body = Json::object();
    body["code"] = error.code;
    body["message"] = error.message;
    if (error.data) {
        body["data"] = *error.data;
    }
    // An id that keeps its written text forces a text message here, as it does for results,
    // because the tree would write the parsed number.
    if (id.keeps_written_text()) {
        const std::string error_text = to_compact_json(body);
        std::string out;
        out.reserve(error_text.size() + id.written_text_size() + 32);
        out += R"({"jsonrpc":"2.0","id":)";
        id.append_compact_text(out);
        out += R"(,"error":)";
        out += error_text;
        end_envelope_text(out);
        return WireJson::compact_text(std::move(out));
    }
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id.value();
    message["error"] = std::move(body);
    return message;
}

OutgoingMessage encode_notification(std::string_view method, WireJson params) {
    // A notification has no id, so only the form of params decides between text and tree.
    if (params.is_text() || params.shared() != nullptr) {
        std::string head;
        begin_notification_text(head, method);
        params.wrap_text(head, "}");
        return params;
    }
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["method"] = method;
    message["params"] = std::move(params).take_tree();
    return message;
}

// The texts below are what the tree envelopes above serialize to; the envelope tests hold
// both forms to the same bytes.
void begin_result_response_text(std::string& out, const RequestId& id) {
    out += R"({"jsonrpc":"2.0","id":)";
    id.append_compact_text(out);
    out += R"(,"result":)";
}

void begin_notification_text(std::string& out, std::string_view method) {
    out += R"({"jsonrpc":"2.0","method":)";
    append_json_string(out, method);
    out += R"(,"params":)";
}

} // namespace wrenfold
