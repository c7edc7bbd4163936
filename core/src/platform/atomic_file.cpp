/*
 * Builds the temporary names of atomic writes from the file name, the process id and a
 * process-wide counter that each write advances by one.
 */
#include "platform/atomic_file.h"

#include <atomic>

#include <fmt/format.h>

#include "platform/atomic_file_internal.h"
#include "platform/current_process.h"

namespace wrenfold::platform {
namespace {

// Shared by all threads; the atomic fetch_add hands two concurrent writes different numbers.
std::atomic<std::uint64_t> g_next_sequence{0};

} // namespace

std::string atomic_temp_file_name(std::string_view file_name, std::uint64_t process_id,
                                  std::uint64_t sequence) {
    return fmt::format("{}.{}.{}.tmp", file_name, process_id, sequence);
}

std::uint64_t next_atomic_write_sequence() {
    return g_next_sequence.load();
}

std::string take_atomic_temp_file_name(std::string_view file_name) {
    // fetch_add returns the value before the increment, so the first write uses 0 and
    // next_atomic_write_sequence then reads 1.
    return atomic_temp_file_name(file_name, current_process_id(), g_next_sequence.fetch_add(1));
}

} // namespace wrenfold::platform
