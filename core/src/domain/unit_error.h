// The core's error without content: what an operation returns when failing is all it has to
// say. Diagnostics name it "Error".
#pragma once

#include <string_view>

namespace wrenfold {

struct UnitError {
    friend bool operator==(UnitError, UnitError) = default;
};

constexpr std::string_view debug_text(UnitError) {
    return "Error";
}

} // namespace wrenfold
