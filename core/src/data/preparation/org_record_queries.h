// The org preparation's own record queries through `sf data query`: the Ids of an object's
// records whose key field is still empty (the records the key fill must key) and the number of
// such records, or of all records (the counts the preparation survey shows). The preparation
// gateway of the server calls them with its time limits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/catalogue_answer.h"
#include "data/preparation/preparation_gateway.h"

namespace wrenfold {

// Runs one SOQL text on the org and gives a copy of the answer's `result` object. The object and
// field names inside the text come from the registry and from describe answers.
std::expected<Json, RestError> run_record_query(const OrgCommandContext& context,
                                                std::string_view alias, std::string_view soql,
                                                const CancelCheck& cancel);

// "SELECT Id FROM {object} WHERE {key field} = null ORDER BY Id"; the Ids in answer order. A
// listing the CLI cut short is refused rather than keyed in part.
std::expected<std::vector<std::string>, RestError>
query_records(const OrgCommandContext& context, std::string_view alias,
              std::string_view object_name, std::string_view key_field, const CancelCheck& cancel);

// The records whose key field is null, or every record without a key field.
std::expected<std::uint32_t, RestError> count_records(const OrgCommandContext& context,
                                                      std::string_view alias,
                                                      std::string_view object_name,
                                                      std::optional<std::string_view> key_field,
                                                      const CancelCheck& cancel);

} // namespace wrenfold
