#include "protocol/envelopes.h"

namespace wrenfold {

OutgoingMessage encode_result_response(Json id, Json result) {
    OutgoingMessage message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = std::move(id);
    message["result"] = std::move(result);
    return message;
}

OutgoingMessage encode_error_response(Json id, const JsonRpcError& error) {
    Json body = Json::object();
    body["code"] = error.code;
    body["message"] = error.message;
    if (error.data) {
        body["data"] = *error.data;
    }
    OutgoingMessage message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = std::move(id);
    message["error"] = std::move(body);
    return message;
}

OutgoingMessage encode_notification(std::string_view method, Json params) {
    OutgoingMessage message = Json::object();
    message["jsonrpc"] = "2.0";
    message["method"] = method;
    message["params"] = std::move(params);
    return message;
}

} // namespace wrenfold
