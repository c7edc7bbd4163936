// Whether an attribute value is short and plain enough to be shown inline in a comparison row's
// difference note ("{}: {} -> {}"). Used by the comparison when it describes a change.
#pragma once

#include <optional>
#include <string_view>

namespace wrenfold {

// An absent value is short; a present one must hold at most 24 characters and no control
// character (below U+0020, or U+007F to U+009F). Text that is not valid UTF-8 is never shown.
bool is_short_printable_text(std::optional<std::string_view> value);

} // namespace wrenfold
