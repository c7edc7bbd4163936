// Gives every record of an object that lacks a key its key, derived from its own record Id, in
// one bulk upsert of the Salesforce CLI: the Ids and their keys go into a CSV file in the working
// folder, and the job matches the rows to the records by Id. When the job fails, the first few
// distinct errors of its failed-records file say why. The preparation gateway calls it in a fresh
// private workspace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/preparation/preparation_gateway.h"

namespace wrenfold {

// The most bytes of a failed-records file read for its errors: a job that failed for millions of
// records leaves a file of hundreds of megabytes, of which the first three distinct errors are
// wanted.
inline constexpr std::uint64_t kBulkFailureReadLimit = 67'108'864;
inline constexpr std::size_t kBulkFailureTextCount = 3;

ExternalIdFillOutcome fill_external_ids(const OrgCommandContext& context, std::string_view alias,
                                        std::string_view object_name, std::string_view key_field,
                                        std::span<const std::string> record_ids,
                                        const std::filesystem::path& working_folder,
                                        const CancelCheck& cancel);

// At most three distinct errors of the job, each cleaned of secrets and cut for display; none when
// the results cannot be fetched or read. Never fails.
std::vector<std::string> bulk_failure_messages(const OrgCommandContext& context,
                                               std::string_view alias, std::string_view job_id,
                                               const std::filesystem::path& working_folder,
                                               const CancelCheck& cancel);

// The distinct non-blank values of the "sf__Error" column, trimmed, in file order, reading at
// most `byte_limit` bytes and stopping at the `wanted`-th value. No column, or a record that is
// not UTF-8, gives none.
std::vector<std::string> read_bulk_failure_values(std::istream& input, std::uint64_t byte_limit,
                                                  std::size_t wanted = kBulkFailureTextCount);

// The text of the keys file: "Id,{key field}", then one line per Id with its key; none without
// Ids.
std::optional<std::string> build_keys_csv(std::string_view key_field,
                                          std::span<const std::string> record_ids);
// The value as a CSV field: quoted, with quotes doubled, when it holds LF, CR, '"' or ','.
std::string quote_csv_field(std::string_view value);
// The fields of one record; an empty text gives one empty field.
std::vector<std::string> split_csv_record(std::string_view record);
// "The external ID could not be filled in for {object}. {detail}", without the detail when it is
// blank.
std::string fill_failure_text(std::string_view object_name, std::string_view detail);

} // namespace wrenfold
