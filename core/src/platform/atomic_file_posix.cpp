#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "platform/current_process.h"
#include "platform/descriptor_posix.h"

namespace wrenfold::platform {
namespace {

std::atomic<std::uint64_t> g_next_sequence{0};

// Writes, flushes and closes; false when any step fails. The descriptor is closed either way.
bool write_and_sync(int fd, std::string_view bytes) {
    bool ok = write_all_bytes(fd, bytes);
    ok = ok && ::fsync(fd) == 0;
    // A failed close can report a deferred write error, so it counts.
    ok = (::close(fd) == 0) && ok;
    return ok;
}

// Makes the rename itself durable. The file is already in place when this runs, so a failure
// here changes nothing for the caller.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string atomic_temp_file_name(std::string_view file_name, std::uint64_t process_id,
                                  std::uint64_t sequence) {
    return fmt::format("{}.{}.{}.tmp", file_name, process_id, sequence);
}

std::uint64_t next_atomic_write_sequence() {
    return g_next_sequence.load();
}

bool write_file_atomically(const std::filesystem::path& folder, std::string_view file_name,
                           std::string bytes) {
    const std::uint64_t sequence = g_next_sequence.fetch_add(1);
    const auto target = folder / file_name;
    const auto temporary =
        folder / atomic_temp_file_name(file_name, current_process_id(), sequence);

    // Never through a link planted at the temporary name; readable by the owner only, as the
    // folders this writes into are.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    const bool written = write_and_sync(fd, bytes);
    bytes.clear();
    bytes.shrink_to_fit();
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    sync_folder(folder);
    return true;
}

} // namespace wrenfold::platform
