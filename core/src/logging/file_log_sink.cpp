#include "logging/file_log_sink.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <utf8proc.h>

#include "domain/saturating_math.h"
#include "platform/clock.h"
#include "platform/current_process.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "platform/folder_trust.h"
#include "platform/no_follow.h"
#include "platform/owner_only.h"
#include "platform/system_path.h"

namespace wrenfold {

namespace {

bool is_valid_utf8_line(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size()) {
        utf8proc_int32_t code_point = 0;
        const utf8proc_ssize_t length =
            utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + position),
                             static_cast<utf8proc_ssize_t>(text.size() - position), &code_point);
        if (length <= 0) {
            return false;
        }
        position += static_cast<std::size_t>(length);
    }
    return true;
}

bool has_session_log_name(std::string_view name) {
    return name.starts_with("session-") && name.ends_with(".jsonl") && is_valid_utf8_line(name);
}

bool is_prunable_log_file(const std::filesystem::path& entry,
                          const std::filesystem::path& own_file) {
    const auto status = platform::status_no_follow(entry);
    if (!status || status->kind != platform::FileKind::Regular) {
        return false;
    }
    if (entry.filename() == own_file.filename()) {
        return false;
    }
    return has_session_log_name(platform::path_text(entry.filename()));
}

// Makes the folder owner-only when it is missing, then insists it is ours alone: a link planted
// at its name, a folder of somebody else or one others may write into stops the log before
// anything is made inside it. A folder of an earlier run is judged, never re-permissioned.
bool make_trusted_folder(const std::filesystem::path& folder) {
    (void)platform::create_owner_only_dir(folder);
    const auto verdict = platform::check_folder_trust(folder);
    return verdict && *verdict == platform::FolderTrust::Trusted;
}

} // namespace

void prune_session_logs(const std::filesystem::path& folder,
                        const std::filesystem::path& own_file) {
    // A listing cut short would make newer logs look old: prune nothing then.
    const auto entries = platform::list_folder_entries(folder);
    if (!entries) {
        return;
    }
    std::vector<std::filesystem::path> candidates;
    for (const auto& entry : *entries) {
        const auto path = folder / platform::path_from_text(entry.name);
        if (is_prunable_log_file(path, own_file)) {
            candidates.push_back(path);
        }
    }
    if (candidates.size() <= kKeptEarlierSessionLogs) {
        return;
    }
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return platform::path_text(a.filename()) < platform::path_text(b.filename());
    });
    candidates.resize(candidates.size() - kKeptEarlierSessionLogs);
    for (const auto& old_log : candidates) {
        (void)platform::remove_file(old_log);
    }
}

bool FileLogSink::open_first_time() {
    const auto logs = path_.parent_path();
    const auto brand = logs.parent_path();
    const auto workspace = brand.parent_path();
    if (!brand.empty() && !workspace.empty()) {
        // The workspace and its ancestors are ordinary folders of the user's project.
        if (!platform::create_folders(workspace)) {
            return false;
        }
    }
    if (!brand.empty() && !make_trusted_folder(brand)) {
        return false;
    }
    if (!logs.empty() && !make_trusted_folder(logs)) {
        return false;
    }
    // A link planted at the log's name must not redirect the log elsewhere.
    auto file = platform::open_append_no_follow(path_);
    if (!file) {
        return false;
    }
    if (!logs.empty()) {
        prune_session_logs(logs, path_);
    }
    file_ = std::move(*file);
    return true;
}

void FileLogSink::write_line(std::string_view line) {
    if (stopped_.load(std::memory_order_acquire)) {
        return;
    }
    try {
        std::lock_guard lock(mutex_);
        if (stopped_.load(std::memory_order_relaxed)) {
            return;
        }
        if (!file_ && !open_first_time()) {
            stopped_.store(true, std::memory_order_release);
            return;
        }
        std::string bytes;
        bytes.reserve(line.size() + 1);
        bytes.append(line).push_back('\n');
        if (!file_->write_all(bytes)) {
            stopped_.store(true, std::memory_order_release);
            return;
        }
        written_ = saturating_add_u64(written_, static_cast<std::uint64_t>(line.size()) + 1);
        if (written_ < kSessionLogLimitBytes) {
            return;
        }
        (void)file_->write_all(log_truncated_record() + "\n");
        stopped_.store(true, std::memory_order_release);
    } catch (...) {
        // An allocation failure or a file system error thrown by the library ends the log, never
        // the caller's work.
        stopped_.store(true, std::memory_order_release);
    }
}

std::shared_ptr<FileLogSink> open_session_log_file(const std::filesystem::path& folder,
                                                   std::uint64_t ms_since_epoch,
                                                   std::uint32_t process_id) {
    return std::make_shared<FileLogSink>(
        folder /
        platform::path_from_text(fmt::format("session-{}-{}.jsonl", ms_since_epoch, process_id)));
}

std::string log_truncated_record() {
    LogRecord record = new_log_record("logTruncated", 0);
    record["limitBytes"] = kSessionLogLimitBytes;
    return serialize_log_record(record);
}

std::shared_ptr<SessionLogger> open_session_logger(std::string_view workspace_folder,
                                                   LogLevel level) {
    const auto folder = platform::path_from_text(workspace_folder) / "tarnwick" / "logs";
    return new_session_logger(
        open_session_log_file(folder, platform::unix_time_ms(), platform::current_process_id()),
        level);
}

} // namespace wrenfold
