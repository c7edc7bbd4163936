/*
 * Builds the user-facing refusal messages for repository paths, using one fixed sentence per kind
 * of refusal. The path is passed through replace_control_characters first, so that a tab or line
 * break inside a path name turns into a space and cannot split or disguise the message.
 */
#include "domain/repository_path_texts.h"

#include <fmt/format.h>

#include "domain/unicode_text.h"

namespace wrenfold {

// Reuses kUnsafeMetadataPathText so this longer message always begins with the same sentence as
// the short one.
std::string unsafe_metadata_path_text(std::string_view path) {
    return fmt::format("{} Offending path: {}", kUnsafeMetadataPathText,
                       replace_control_characters(path));
}

std::string not_regular_file_text(std::string_view path) {
    return fmt::format("The repository entry at this metadata path is not a regular file: {}",
                       replace_control_characters(path));
}

std::string not_regular_entry_text(std::string_view path) {
    return fmt::format("The repository entry at this path is not a regular file: {}",
                       replace_control_characters(path));
}

std::string case_collision_text(std::string_view path) {
    return fmt::format("The repository already contains this file under a different spelling "
                       "that this filesystem treats as the same name: {}",
                       replace_control_characters(path));
}

} // namespace wrenfold
