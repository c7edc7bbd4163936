// The answer of one Salesforce CLI call as the command gateway returns it and the result cache
// keeps it. Readers check the envelope with `parse_cli_envelope`; texts are already redacted.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace wrenfold {

// The JSON value `sf` printed for `--json`, kept whole with its member order.
using CliEnvelope = nlohmann::ordered_json;

struct CliOutput {
    // Both texts have passed through `redact_json_secrets`.
    std::string stdout_text;
    std::string stderr_text;
    // Read from standard output before redaction, so tokens in it are intact: never log it.
    CliEnvelope envelope;
    std::int32_t exit_code = 0;
    bool timed_out = false;
};

// The answer of a call whose standard output is not JSON (`api request rest --include`).
struct CliTextOutput {
    // As printed, not redacted (the caller reads the answer from it): never log it.
    std::string stdout_text;
    std::string stderr_text; // redacted
    std::int32_t exit_code = 0;
    bool timed_out = false;
};

} // namespace wrenfold
