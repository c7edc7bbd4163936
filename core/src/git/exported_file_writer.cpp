#include "git/exported_file_writer.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "git/source_format_layout.h"
#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/private_temp_folder.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;

// Handed over and not yet written, beyond which the export waits for the writer.
constexpr std::size_t kQueuedBytesLimit = std::size_t{16} << 20;

std::string kind_words(std::error_code code) {
    return std::string(platform::error_kind_wording(platform::OsError::from_errno(code.value())));
}

} // namespace

ExportedFileWriter::ExportedFileWriter(std::filesystem::path output_folder)
    : output_folder_(std::move(output_folder)) {
    try {
        thread_ = std::jthread([this] { run(); });
    } catch (const std::system_error&) {
        // Without a thread of its own every file is written as it is handed over.
    }
}

ExportedFileWriter::~ExportedFileWriter() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool ExportedFileWriter::write(std::string relative, std::string bytes) {
    Job job{std::move(relative), std::move(bytes), {}};
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) {
        if (!failed_) {
            failed_ = carry_out(job);
        }
        return !failed_;
    }
    changed_.wait(lock, [&] {
        return queued_bytes_ <= kQueuedBytesLimit || failed_.has_value() || died_ != nullptr;
    });
    if (failed_ || died_) {
        return false;
    }
    queued_bytes_ += job.bytes.size();
    jobs_.push_back(std::move(job));
    lock.unlock();
    changed_.notify_all();
    return true;
}

void ExportedFileWriter::remove(std::vector<std::string> relatives) {
    Job job{{}, {}, std::move(relatives)};
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) {
        carry_out(job);
        return;
    }
    jobs_.push_back(std::move(job));
    lock.unlock();
    changed_.notify_all();
}

GitResult<void> ExportedFileWriter::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
    if (died_) {
        // A fault of the writing thread is the export's, as if it had written the file itself.
        std::rethrow_exception(died_);
    }
    if (failed_) {
        return std::unexpected(*failed_);
    }
    return {};
}

void ExportedFileWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !jobs_.empty() || closed_; });
        if (jobs_.empty()) {
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        std::optional<GitError> failure;
        std::exception_ptr died;
        try {
            failure = carry_out(job);
        } catch (...) {
            // No exception may leave a thread: it ends the writing and goes to the export.
            died = std::current_exception();
        }
        lock.lock();
        busy_ = false;
        queued_bytes_ -= job.bytes.size();
        if (failure || died) {
            // What comes after a failure is never written.
            failed_ = std::move(failure);
            died_ = died;
            jobs_.clear();
            queued_bytes_ = 0;
        }
        changed_.notify_all();
    }
}

std::optional<GitError> ExportedFileWriter::carry_out(Job& job) {
    for (const std::string& relative : job.removed) {
        (void)platform::remove_file(output_folder_ / platform::path_from_text(relative));
    }
    if (job.relative.empty()) {
        return std::nullopt;
    }
    fs::path target = output_folder_;
    target /= platform::path_from_text(job.relative);
    // Files of one folder mostly come one after the other; a folder is made (with its parents)
    // only the first time one of its files comes.
    const fs::path folder = target.parent_path();
    if (folder.native() != last_folder_ && !made_folders_.contains(folder.native())) {
        if (auto created = platform::create_folders(folder); !created) {
            return GitError{GitErrorKind::Io,
                            fmt::format("Could not create the metadata directory: {}",
                                        platform::error_kind_wording(created.error()))};
        }
        made_folders_.insert(folder.native());
    }
    last_folder_ = folder.native();
    auto written = platform::write_new_private_file(target, job.bytes);
    if (!written) {
        if (written.error() == std::errc::file_exists) {
            return unsafe_metadata_path_error(job.relative);
        }
        return GitError{GitErrorKind::Io, fmt::format("Could not write the metadata file: {}",
                                                      kind_words(written.error()))};
    }
    return std::nullopt;
}

} // namespace wrenfold::git
