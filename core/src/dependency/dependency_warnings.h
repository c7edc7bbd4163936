// The one list of texts a comparison collects about dependencies it had to leave unfollowed
// (unreadable documents, invalid names, the iteration limit, an unavailable discovery). Every
// writer adds through `push_dependency_warning`, which keeps the list free of repeats and
// bounded; the client receives it as `dependencyWarnings`.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold {

inline constexpr std::size_t kDependencyWarningLimit = 50;
// The tail of the counter entry that stands last once the list is full; its leading blank
// separates it from the number.
inline constexpr std::string_view kHiddenWarningsSuffix =
    " more dependency warnings were not shown.";

class DependencyWarnings {
public:
    DependencyWarnings() = default;

    std::span<const std::string> entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    friend void push_dependency_warning(DependencyWarnings& warnings, std::string warning);
    friend bool operator==(const DependencyWarnings&, const DependencyWarnings&) = default;

private:
    std::vector<std::string> entries_;
};

// Appends the warning unless the list already holds the same bytes. Once the list holds its 50
// entries, the last one becomes (or, when it already is one, raises) the counter "{n} more
// dependency warnings were not shown."; the counter stops at the largest 64-bit number.
void push_dependency_warning(DependencyWarnings& warnings, std::string warning);

} // namespace wrenfold
