#include "cli/cli_error.h"

#include <fmt/format.h>

namespace wrenfold {

std::string CliError::text() const {
    struct Visitor {
        std::string operator()(const CliCancelled& e) const { return e.message; }
        std::string operator()(const CliProcessFailed& e) const { return e.message; }
        std::string operator()(const CliNoJson& e) const {
            return fmt::format("Salesforce CLI returned no JSON (exit code {}, timed out: {})",
                               e.exit_code, e.timed_out);
        }
        std::string operator()(const CliMalformedJson& e) const {
            return fmt::format(
                "Salesforce CLI returned malformed JSON (exit code {}, timed out: {})", e.exit_code,
                e.timed_out);
        }
    };
    return std::visit(Visitor{}, value_);
}

} // namespace wrenfold
