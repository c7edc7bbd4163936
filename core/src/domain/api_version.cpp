/*
 * Reads API version texts by splitting at the first dot and handing each side to the number
 * reader. The reader accepts only decimal digits, after one optional "+", whose value fits 32
 * bits; a text with no dot gets minor 0.
 */
#include "domain/api_version.h"

#include <charconv>

namespace wrenfold {

std::optional<std::uint32_t> parse_api_version_number(std::string_view text, ApiVersionSign sign) {
    if (sign == ApiVersionSign::Allowed && text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // Requiring a digit first refuses empty text, "+" alone, "++65" and a leading space before
    // from_chars runs.
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt; // a stray character, or more than 32 bits
    }
    return value;
}

std::optional<ApiVersion> parse_api_version(std::string_view text, ApiVersionSign sign) {
    const std::size_t point = text.find('.');
    const auto major = parse_api_version_number(text.substr(0, point), sign);
    if (!major) {
        return std::nullopt;
    }
    if (point == std::string_view::npos) {
        return ApiVersion{*major, 0};
    }
    // All text after the first dot goes to the number reader, so the second dot in "65.0.1" counts
    // as a stray character and fails.
    const auto minor = parse_api_version_number(text.substr(point + 1), sign);
    if (!minor) {
        return std::nullopt;
    }
    return ApiVersion{*major, *minor};
}

} // namespace wrenfold
