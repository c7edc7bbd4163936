// The session log file of one run: `<workspace>/tarnwick/logs/session-<ms>-<pid>.jsonl`. The
// server's `SessionLogger` writes through it. Folders and file are made on the first line, old
// logs are pruned then, and any file error or the size cap stops the sink silently for good.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "logging/session_logger.h"
#include "platform/file_handle.h"

namespace wrenfold {

inline constexpr std::uint64_t kSessionLogLimitBytes = 8388608;
// Earlier session logs kept beside the current one.
inline constexpr std::size_t kKeptEarlierSessionLogs = 4;

class FileLogSink final : public LogSink {
public:
    explicit FileLogSink(std::filesystem::path path) : path_(std::move(path)) {}

    void write_line(std::string_view line) override;
    // Where the log is written, also when its folders or the file could not be made: the client
    // shows it, and the user learns where the log was meant to be and can look why it is not.
    std::optional<std::filesystem::path> path() const override { return path_; }

private:
    bool open_first_time();

    const std::filesystem::path path_;
    std::mutex mutex_;
    std::optional<platform::FileHandle> file_;
    std::uint64_t written_ = 0;
    std::atomic<bool> stopped_ = false;
};

// Builds the sink for "session-{ms}-{pid}.jsonl" in `folder`; touches nothing on disk.
std::shared_ptr<FileLogSink> open_session_log_file(const std::filesystem::path& folder,
                                                   std::uint64_t ms_since_epoch,
                                                   std::uint32_t process_id);

// The last line of a log that reached its size cap.
std::string log_truncated_record();

// Deletes the session logs of `folder` except the 4 whose names sort last, never `own_file`, a
// folder, a link or a name that is not UTF-8. Failures are ignored.
void prune_session_logs(const std::filesystem::path& folder, const std::filesystem::path& own_file);

// The server's logger for a workspace: the file sink under `<workspace>/tarnwick/logs`, named
// after the current time and process. Cannot fail; nothing is made on disk until the first line.
std::shared_ptr<SessionLogger> open_session_logger(std::string_view workspace_folder,
                                                   LogLevel level);

} // namespace wrenfold
