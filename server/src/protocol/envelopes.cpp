#include "protocol/envelopes.h"

#include <utility>

#include "protocol/json_writers.h"

namespace wrenfold {

namespace {

// Room for the envelope around a value given as text, so appending the value does not copy it
// a second time.
constexpr std::size_t kEnvelopeRoom = 96;

} // namespace

OutgoingMessage encode_result_response(Json id, WireJson result) {
    if (result.is_text()) {
        std::string out;
        out.reserve(result.text().size() + kEnvelopeRoom);
        begin_result_response_text(out, id);
        out += result.text();
        end_envelope_text(out);
        return WireJson::compact_text(std::move(out));
    }
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = std::move(id);
    message["result"] = std::move(result).take_tree();
    return message;
}

OutgoingMessage encode_error_response(Json id, const JsonRpcError& error) {
    Json body = Json::object();
    body["code"] = error.code;
    body["message"] = error.message;
    if (error.data) {
        body["data"] = *error.data;
    }
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = std::move(id);
    message["error"] = std::move(body);
    return message;
}

OutgoingMessage encode_notification(std::string_view method, WireJson params) {
    if (params.is_text()) {
        std::string out;
        out.reserve(params.text().size() + kEnvelopeRoom);
        begin_notification_text(out, method);
        out += params.text();
        end_envelope_text(out);
        return WireJson::compact_text(std::move(out));
    }
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["method"] = method;
    message["params"] = std::move(params).take_tree();
    return message;
}

// The texts below are what the tree envelopes above serialize to; the envelope tests hold
// both forms to the same bytes.
void begin_result_response_text(std::string& out, const Json& id) {
    out += R"({"jsonrpc":"2.0","id":)";
    out += to_compact_json(id);
    out += R"(,"result":)";
}

void begin_notification_text(std::string& out, std::string_view method) {
    out += R"({"jsonrpc":"2.0","method":)";
    append_json_string(out, method);
    out += R"(,"params":)";
}

} // namespace wrenfold
