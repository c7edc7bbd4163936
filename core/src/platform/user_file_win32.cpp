#include "platform/user_file.h"

#include <atomic>

#include <fmt/format.h>

#include "platform/current_process.h"
#include "platform/handle_win32.h"
#include "platform/system_path.h"

namespace wrenfold::platform {
namespace {

std::atomic<std::uint64_t> g_sequence{0};

} // namespace

std::expected<bool, OsError> replace_user_file_in_pieces(
    const std::filesystem::path& path,
    const std::function<bool(const std::function<bool(std::string_view)>& write)>& produce) {
    if (const auto checked = long_wide_path(path); !checked) {
        return std::unexpected(checked.error());
    }
    const std::filesystem::path folder_path =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The folder the user picked, links followed; the temporary file and the rename then work
    // inside that one open folder.
    const auto folder = open_folder(folder_path, true);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    const std::string temporary = fmt::format(".{}.{}.{}.tmp", path_text(path.filename()),
                                              current_process_id(), g_sequence.fetch_add(1));
    // A new name only: never through a link or over a file someone placed there. The new file
    // takes the access its folder gives new files.
    const auto file = open_in_folder(folder->get(), widen(temporary), GENERIC_WRITE | DELETE,
                                     FILE_CREATE, FILE_NON_DIRECTORY_FILE);
    if (!file) {
        return std::unexpected(file.error());
    }
    DWORD error = ERROR_SUCCESS;
    const bool kept = produce([&](std::string_view bytes) {
        if (error == ERROR_SUCCESS && !write_all_handle(file->get(), bytes)) {
            error = ::GetLastError();
        }
        return error == ERROR_SUCCESS;
    });
    if (!kept && error == ERROR_SUCCESS) {
        (void)delete_opened(file->get());
        return false;
    }
    if (error != ERROR_SUCCESS) {
        (void)delete_opened(file->get());
        return std::unexpected(os_error_of(error));
    }
    if (auto replaced =
            replace_with_temporary(file->get(), folder->get(), path.filename().native(), {});
        !replaced) {
        return std::unexpected(replaced.error());
    }
    return true;
}

} // namespace wrenfold::platform
