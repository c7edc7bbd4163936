/*
 * Windows form of write_file_atomically. It opens the temporary file relative to a handle on the
 * folder and hands it, with the target name, to replace_with_temporary, whose success is the
 * result.
 */
#include "platform/atomic_file.h"

#include "platform/atomic_file_internal.h"
#include "platform/handle_win32.h"

namespace wrenfold::platform {

bool write_file_atomically(const std::filesystem::path& folder, std::string_view file_name,
                           std::string bytes) {
    const std::wstring temporary = widen(take_atomic_temp_file_name(file_name));
    const auto opened = open_folder(folder, true);
    if (!opened) {
        return false;
    }
    // Never through a link planted at the temporary name.
    const auto file = open_in_folder(opened->get(), temporary, GENERIC_WRITE | DELETE,
                                     FILE_OVERWRITE_IF, FILE_NON_DIRECTORY_FILE);
    if (!file) {
        return false;
    }
    const bool written =
        replace_with_temporary(file->get(), opened->get(), widen(file_name), bytes).has_value();
    // The buffer is emptied and its capacity released on request before returning, as the POSIX
    // form does.
    bytes.clear();
    bytes.shrink_to_fit();
    return written;
}

} // namespace wrenfold::platform
