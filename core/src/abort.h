// Broken internal invariants. An `Abort` is a programming fault, never a user-facing failure:
// it ends the current request or job and is caught at every request handler and job boundary.
// Failures that a user can cause travel as `std::expected` values instead.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace wrenfold {

class Abort : public std::exception {
public:
    Abort() = default;
    explicit Abort(std::string text) : text_(std::move(text)) {}

    const char* what() const noexcept override {
        return text_ ? text_->c_str() : "internal invariant broken";
    }
    // The text the abort carries, if any; the server shows it (sanitized) in a -32603 reply.
    const std::optional<std::string>& text() const noexcept { return text_; }

private:
    std::optional<std::string> text_;
};

[[noreturn]] inline void abort_invariant(std::string text) { throw Abort(std::move(text)); }

// Checks an internal invariant; a false condition is a programming fault.
inline void check_invariant(bool condition, const char* text) {
    if (!condition) {
        abort_invariant(text);
    }
}

} // namespace wrenfold
