// Small tools shared by the POSIX implementations of the platform layer only: an owned file
// descriptor, a write that does not stop half-way, and a read to the end of a descriptor that
// refuses more than a limit. Nothing outside core/src/platform includes this header.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>

#include "platform/bounded_read.h"
#include "platform/folder_handle.h"
#include "platform/os_error.h"

namespace wrenfold::platform {

// Closes its descriptor when it goes; a negative value owns nothing.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Writes every byte, retrying interrupted and partial writes; false with errno set on failure
// (a write that makes no progress counts as EIO).
bool write_all_bytes(int fd, std::string_view bytes);

// Finishes a replacement through a temporary file: writes `bytes` into `temporary_fd` (the open
// file `temporary` of the folder `folder_fd`), flushes and closes it, and renames it over `name`.
// Returns 0 when the new file is in place, and then makes the rename durable as far as the folder
// allows; otherwise the errno of the failed step, with the temporary file removed and the old file
// unchanged. The temporary descriptor is closed either way.
int replace_with_temporary(int folder_fd, int temporary_fd, const char* temporary, const char* name,
                           std::string_view bytes);

// Reads the descriptor to its end. `expected_size` sizes the first buffer; more than `limit`
// bytes, including a file that grew while it was read, is FileTooLarge.
std::expected<std::string, BoundedReadError>
read_to_end_bounded(int fd, std::uint64_t expected_size, std::uint64_t limit);

// The entries of an open folder stream in the order the system lists them, "." and ".." left
// out, each with its own type (a link is a link): the type the listing carries, or where the file
// system gives none, what `fstatat` reads without following (`Other` when that fails). Closes the
// stream.
std::expected<std::vector<FolderEntry>, OsError> read_folder_stream(DIR* stream);

} // namespace wrenfold::platform
