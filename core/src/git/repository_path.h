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

// A text that names an existing folder is kept unchanged. Otherwise the text is trimmed, one pair
// of enclosing quotes (straight, single, guillemets, curly single or double) is removed, and a
// leading "~" alone or followed by "/" or "\" is replaced by the home folder when there is one.
// Never fails.
std::string normalize_repository_path(std::string_view text,
                                      const std::optional<std::string>& home_folder);

} // namespace wrenfold
