#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file_internal.h"
#include "platform/current_process.h"
#include "platform/descriptor_posix.h"

namespace wrenfold::platform {

bool write_file_atomically(const std::filesystem::path& folder, std::string_view file_name,
                           std::string bytes) {
    const std::string temporary = take_atomic_temp_file_name(file_name);
    const std::string target(file_name);
    const Descriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() < 0) {
        return false;
    }
    // Never through a link planted at the temporary name; readable by the owner only, as the
    // folders this writes into are.
    const int fd =
        ::openat(folder_fd.get(), temporary.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        ::unlinkat(folder_fd.get(), temporary.c_str(), 0);
        return false;
    }
    const bool written =
        replace_with_temporary(folder_fd.get(), fd, temporary.c_str(), target.c_str(), bytes) == 0;
    bytes.clear();
    bytes.shrink_to_fit();
    return written;
}

} // namespace wrenfold::platform
