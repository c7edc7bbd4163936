// Cleaning of texts that come from git or name local paths before they reach the user or the
// session log: URL credentials removed, local absolute paths reduced to their last names, control
// characters made spaces. Pure functions; used by the git runner, the repository commands and the
// messages that show package directories of a project file.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "domain/redaction.h"    // strip_url_credentials, shared with the CLI gateway
#include "domain/unicode_text.h" // replace_control_characters, shared with the deploy batch

namespace wrenfold::git {

// Every occurrence of the path's text (a plain substring match) becomes the path's last name.
std::string replace_repository_path(std::string_view text, const std::filesystem::path& path);

// Each given path and each of its named ancestors, longest text first, replaced by its last name,
// so the repository folder becomes its own name before a shorter ancestor is considered.
std::string redact_local_paths(std::string_view text, std::span<const std::filesystem::path> paths);

// Every remaining token that is an absolute path (a leading "/" or "\", or a drive letter and
// ":") is cut to its last segment; surrounding quotes and trailing punctuation are kept.
std::string shorten_absolute_paths(std::string_view text);

// A short single-line form of a path for use inside a message: credentials removed, an absolute
// path reduced to its last name, control characters made spaces, at most 60 characters.
std::string redact_path_for_display(std::string_view path_text);

} // namespace wrenfold::git
