// Text helpers for outside text (captured CLI output, answers): the shared Unicode helpers under
// the names the CLI gateway uses for them.
#pragma once

#include <string>
#include <string_view>

#include "domain/unicode_text.h"

namespace wrenfold {

// The bytes as UTF-8 with each ill-formed subsequence replaced by U+FFFD.
inline std::string decode_utf8_lossy(std::string_view bytes) { return to_utf8_lossy(bytes); }

} // namespace wrenfold
