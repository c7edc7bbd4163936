#include "data/bundles/model_transfer.h"

#include <nlohmann/json.hpp>

#include "domain/base64.h"

namespace wrenfold {

std::string constraint_model_body(std::string_view model_text) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["ConstraintModel"] = base64_encode(model_text);
    return body.dump();
}

} // namespace wrenfold
