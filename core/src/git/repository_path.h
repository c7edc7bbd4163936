// How the server turns a repository path typed or pasted by the user into the folder it uses:
// the home folder lookup and the normalisation of quoted, padded or "~"-prefixed texts. Used by
// the request readers of git endpoints and the git inspection requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenfold {

// HOME when it is set and not empty, else USERPROFILE under the same condition; none otherwise.
std::optional<std::string> home_directory();

// The text without leading and trailing Unicode white space and zero-width characters (U+200B,
// U+200C, U+200D, U+FEFF), which pasted texts often carry. A text that is not UTF-8 is kept.
std::string_view trim_path_whitespace(std::string_view text);

// A text that names an existing folder is kept unchanged. Otherwise the text is trimmed, one pair
// of enclosing quotes (straight, single, guillemets, curly single or double) is removed, the
// inside is trimmed again, and a leading "~" alone or followed by "/" or "\" is replaced by the
// home folder when there is one.
// Never fails.
std::string normalize_repository_path(std::string_view text,
                                      const std::optional<std::string>& home_folder);

} // namespace wrenfold
