// Version numbers the process announces: to the client at "initialize" and in the session log.
#pragma once

#include <cstdint>
#include <string_view>

namespace wrenfold {

inline constexpr std::string_view kServerVersion = "0.1.4";
inline constexpr std::string_view kCoreVersion = "0.1.4";
inline constexpr std::uint32_t kProtocolVersion = 41;

// The same numbers, for code that wants a function (the library always has one object file).
std::string_view core_version();

} // namespace wrenfold
