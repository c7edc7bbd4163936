// The application service as the workflow controller sees it: the operations that operation
// bodies and request handlers call. The application object implements it; workflow tests use a
// fake. Operations that take a `CancelCheck` ask it first and fail with `cancelled_error()`.
#pragma once

#include <string>
#include <string_view>

namespace wrenfold {

class AppService {
public:
    virtual ~AppService() = default;

    // The text with secret values redacted and cut to at most 65,536 characters; never fails.
    virtual std::string sanitize_text(std::string_view text) const = 0;
    // Whether git endpoints can be inspected; the application answers true.
    virtual bool supports_endpoint_inspection() const = 0;
};

} // namespace wrenfold
