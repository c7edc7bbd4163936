// An open file owned by the process: closed when dropped, written whole or not at all as far as
// the caller can tell. Returned by the no-follow opens; used by the session log sink.
#pragma once

#include <expected>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/os_error.h"

namespace wrenfold::platform {

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int descriptor) : descriptor_(descriptor) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool is_open() const { return descriptor_ >= 0; }

    // Writes every byte, retrying interrupted and partial writes; a write that makes no progress
    // is an error. Bytes written before a failure stay written.
    std::expected<void, OsError> write_all(std::string_view bytes);

    std::expected<FileIdentity, OsError> identity() const;

private:
    int descriptor_ = -1;
};

} // namespace wrenfold::platform
