// Salesforce API version texts ("65.0"): one reader for every place that compares or gates on a
// version, so that they all agree on what a version is.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace wrenfold {

struct ApiVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    friend auto operator<=>(const ApiVersion&, const ApiVersion&) = default;
};

// Whether a number may carry a leading "+" (as the number readers of the CLI's own files accept).
enum class ApiVersionSign : std::uint8_t { Refused, Allowed };

// Decimal digits (a "+" first where allowed), nothing else, no white space; none when empty or
// when the value does not fit 32 bits.
std::optional<std::uint32_t> parse_api_version_number(std::string_view text, ApiVersionSign sign);

// "65.0", "65" (minor 0); none for anything else ("65.", ".5", "65.0.1", " 65").
std::optional<ApiVersion> parse_api_version(std::string_view text, ApiVersionSign sign);

} // namespace wrenfold
