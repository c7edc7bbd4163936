// Which fields an org has on a set of objects (FieldDefinition through `sf data query`): every
// field, or the fields that can key a record transfer. Batches that reach the query's row limit
// are split and asked again, a failed query is retried once, incomplete answers are refused.
// Used by the field catalogue and external-key field catalogue ports.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/catalogue_answer.h"
#include "cli/command_gateway.h"

namespace wrenfold {

struct ObjectFieldListing {
    std::set<std::string> objects;                        // objects with at least one field row
    std::set<std::pair<std::string, std::string>> fields; // (object, field)

    bool operator==(const ObjectFieldListing&) const = default;
};

struct ExternalKeyFieldListing {
    std::set<std::string> objects;
    // Only objects with at least one key field.
    std::map<std::string, std::set<std::string>> key_fields;

    bool operator==(const ExternalKeyFieldListing&) const = default;
};

struct FieldListingError {
    enum class Kind : std::uint8_t { Cancelled, Failed };
    Kind kind = Kind::Failed;
    std::string message; // empty for Cancelled

    bool cancelled() const { return kind == Kind::Cancelled; }
};

inline constexpr std::size_t kFieldListingBatchSize = 10;
inline constexpr std::size_t kFieldListingRowLimit = 2000;
inline constexpr std::string_view kExternalKeyFieldName = "TarnwickExternalId__c";

std::expected<ObjectFieldListing, FieldListingError>
list_object_fields(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                   std::string_view alias, const std::set<std::string>& object_names,
                   const CancelCheck& cancel);

std::expected<ExternalKeyFieldListing, FieldListingError>
list_external_key_fields(const CliGateway& gateway, std::chrono::nanoseconds timeout,
                         std::string_view alias, const std::set<std::string>& object_names,
                         const CancelCheck& cancel);

// The rows of a complete answer, or the failure sentence.
std::expected<std::vector<Json>, std::string> read_field_query_records(const Json& envelope);

// A CLI text made fit for a failure message: secrets hidden, white space runs collapsed to one
// space, at most 2000 characters.
std::string summarize_cli_failure_text(std::string_view text);

} // namespace wrenfold
