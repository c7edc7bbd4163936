// The refusals of a metadata path in a repository or a deploy folder that both the git writer and
// the deploy batch give, so a user reads the same sentence whichever road met the path.
#pragma once

#include <string>
#include <string_view>

namespace wrenfold {

// "The repository contains an unsafe metadata path."
inline constexpr std::string_view kUnsafeMetadataPathText =
    "The repository contains an unsafe metadata path.";

// "The repository contains an unsafe metadata path. Offending path: {path}", control characters
// made spaces.
std::string unsafe_metadata_path_text(std::string_view path);

// "The repository entry at this metadata path is not a regular file: {path}", control characters
// made spaces.
std::string not_regular_file_text(std::string_view path);
// The same of a file that is no metadata (the project file, a .forceignore): "The repository entry
// at this path is not a regular file: {path}".
std::string not_regular_entry_text(std::string_view path);

// "The repository already contains this file under a different spelling that this filesystem
// treats as the same name: {path}", control characters made spaces.
std::string case_collision_text(std::string_view path);

} // namespace wrenfold
