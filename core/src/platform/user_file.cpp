/*
 * Thin front ends over the platform code: the whole text goes to the piecewise replacer as one
 * piece, and reading is the bounded read unchanged.
 */
#include "platform/user_file.h"

#include <functional>

namespace wrenfold::platform {

std::expected<void, OsError> replace_user_file(const std::filesystem::path& path,
                                               std::string_view bytes) {
    auto replaced = replace_user_file_in_pieces(
        path, [bytes](const std::function<bool(std::string_view)>& write) { return write(bytes); });
    // Only the error is passed on: the one-piece producer answers false only after a failed write,
    // and the replacer reports that as an error.
    if (!replaced) {
        return std::unexpected(replaced.error());
    }
    return {};
}

std::expected<std::string, BoundedReadError> read_user_file(const std::filesystem::path& path,
                                                            std::uint64_t limit) {
    return read_file_bounded(path, limit);
}

} // namespace wrenfold::platform
