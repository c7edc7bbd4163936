// Typed rows of an org's ExpressionSetVersion listing (Id, ApiName, IsActive). The expression set
// version listing port reads the CLI's record objects through it; a listing with a record that
// lacks one of the three is refused whole, so no caller works on a half-read answer.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_error.h"
#include "app/app_ports.h"

namespace wrenfold {

// The member as it stands, when it is a string that is not blank; otherwise the Operation error
// "The ExpressionSetVersion listing carries a record without {member}.".
std::expected<std::string, AppError> read_required_text_field(const nlohmann::ordered_json& record,
                                                              std::string_view member);

// One row per record, in order; the first record without a boolean IsActive, or a usable Id or
// ApiName (checked in that order), makes the whole result its error.
std::expected<std::vector<ExpressionSetVersionRow>, AppError>
read_expression_set_version_rows(std::span<const nlohmann::ordered_json> records);

} // namespace wrenfold
