#include "dependency/dependency_warnings.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace wrenfold {
namespace {

// The number a counter entry shows: an optional "+" and one or more ASCII digits that fit 64
// bits, right before the suffix. Anything else is an ordinary warning.
std::optional<std::uint64_t> counter_number(std::string_view entry) {
    if (!entry.ends_with(kHiddenWarningsSuffix)) {
        return std::nullopt;
    }
    std::string_view digits = entry.substr(0, entry.size() - kHiddenWarningsSuffix.size());
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

void push_dependency_warning(DependencyWarnings& warnings, std::string warning) {
    auto& entries = warnings.entries_;
    if (std::ranges::find(entries, warning) != entries.end()) {
        return;
    }
    if (entries.size() < kDependencyWarningLimit) {
        entries.push_back(std::move(warning));
        return;
    }
    // Full: the 50th entry stands for every warning that no longer fits. Both the warning it
    // held and the new one are hidden the first time; each later warning adds one.
    std::uint64_t hidden = 2;
    if (const auto shown = counter_number(entries.back())) {
        hidden = *shown == std::numeric_limits<std::uint64_t>::max() ? *shown : *shown + 1;
    }
    entries.back() = fmt::format("{}{}", hidden, kHiddenWarningsSuffix);
}

} // namespace wrenfold
