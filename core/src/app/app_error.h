// The one error value of the application layer: every `AppService` operation and every
// comparison or deploy step fails with an `AppError`; the workflow picks the screen message by
// its kind and the server sends its text for requests answered at once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold {

enum class ErrorKind : std::uint8_t {
    Cancelled = 0,
    Prerequisite = 1,
    Validation = 2,
    Operation = 3
};

// "Cancelled", "Prerequisite", "Validation" or "Operation"; also the display text of an error
// that carries no message.
std::string_view error_kind_name(ErrorKind kind);

struct AppError {
    std::vector<std::string> messages; // never holds a blank text
    std::optional<std::string> detail; // the alias of the org the failure concerns
    ErrorKind kind = ErrorKind::Operation;
    // Cancelled only, and set only by the ports whose callers word a cut-off write: the cancel
    // stopped a Salesforce CLI process that had been started, so the request it carried may have
    // reached the org. False when the cancel kept the process from starting.
    bool process_started = false;

    bool operator==(const AppError&) const = default;
};

inline constexpr std::string_view kCancelledText = "Salesforce field workflow was cancelled";

// True when the text is empty or holds only Unicode White_Space characters.
bool is_blank_text(std::string_view text);

AppError make_app_error(ErrorKind kind, std::string message);
// The same as the failed result of an operation.
inline std::unexpected<AppError> app_failure(ErrorKind kind, std::string_view message) {
    return std::unexpected(make_app_error(kind, std::string(message)));
}
// Appends the text unless it is blank.
void push_non_blank(std::vector<std::string>& messages, std::string text);
AppError cancelled_error();
// An Operation error whose one message is the display text of a workspace failure (the removal
// of a comparison's temporary workspace).
AppError app_error_from_workspace_error(std::string workspace_error_text);
// The messages without exact duplicates, joined by line feeds; the kind's name when none.
std::string app_error_text(const AppError& error);

} // namespace wrenfold
