// The error value of the platform layer: either the operating system's error number, whose text
// is the system's own message, or one of the layer's fixed sentences. Callers wrap it in their
// own messages (the log sink ignores it; workspace code names the folder it was inspecting).
#pragma once

#include <optional>
#include <string>
#include <system_error>

namespace wrenfold::platform {

class OsError {
public:
    enum class Kind { System, InvalidInput, Other };

    static OsError from_errno(int code);
    // A failed system call whose own message is known (Windows gives its text with the code);
    // `code` is still the errno value callers compare against.
    static OsError from_system(int code, std::string text) {
        return {Kind::System, code, std::move(text)};
    }
    static OsError invalid_input(std::string text) {
        return {Kind::InvalidInput, 0, std::move(text)};
    }
    static OsError other(std::string text) { return {Kind::Other, 0, std::move(text)}; }

    Kind kind() const { return kind_; }
    // The error number of a failed system call; none for the fixed sentences.
    std::optional<int> code() const {
        return kind_ == Kind::System ? std::optional<int>(code_) : std::nullopt;
    }
    const std::string& text() const { return text_; }

    // The error number as an error code of the generic category; an I/O error for the fixed
    // sentences. For callers whose own errors carry an error code.
    std::error_code to_error_code() const {
        return kind_ == Kind::System ? std::error_code(code_, std::generic_category())
                                     : std::make_error_code(std::errc::io_error);
    }

    friend bool operator==(const OsError&, const OsError&) = default;

private:
    OsError(Kind kind, int code, std::string text)
        : kind_(kind), code_(code), text_(std::move(text)) {}

    Kind kind_;
    int code_;
    std::string text_;
};

} // namespace wrenfold::platform
