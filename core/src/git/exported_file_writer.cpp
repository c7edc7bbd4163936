#include "git/exported_file_writer.h"

#include <functional>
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

// Handed over and not yet written, beyond which the export waits for the writers.
constexpr std::size_t kQueuedBytesLimit = std::size_t{16} << 20;

std::string kind_words(std::error_code code) {
    return std::string(platform::error_kind_wording(platform::OsError::from_errno(code.value())));
}

std::string_view folder_of(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

} // namespace

ExportedFileWriter::ExportedFileWriter(std::filesystem::path output_folder)
    : output_folder_(std::move(output_folder)) {
    try {
        for (Lane& lane : lanes_) {
            lane.thread = std::jthread([this, &lane] { run(lane); });
        }
    } catch (const std::system_error&) {
        // Without threads of its own every file is written as it is handed over.
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        for (Lane& lane : lanes_) {
            if (lane.thread.joinable()) {
                lane.thread.join();
            }
        }
        closed_ = false;
        threaded_ = false;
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
    std::unique_lock lock(mutex_);
    if (threaded_) {
        changed_.wait(lock, [&] {
            return queued_bytes_ <= kQueuedBytesLimit || failed_.has_value() || died_ != nullptr;
        });
    }
    if (failed_ || died_) {
        return false;
    }
    hand_over(Job{next_order_++, std::move(relative), std::move(bytes), false});
    return !failed_;
}

void ExportedFileWriter::remove(const std::vector<std::string>& relatives) {
    std::lock_guard lock(mutex_);
    for (const std::string& relative : relatives) {
        hand_over(Job{next_order_++, relative, {}, true});
    }
}

// Called with the mutex held.
void ExportedFileWriter::hand_over(Job job) {
    // Each folder belongs to one lane: it is made once and its files keep their order.
    Lane& lane = lanes_[std::hash<std::string_view>{}(folder_of(job.relative)) % kLanes];
    if (!threaded_) {
        if (!failed_) {
            if (auto failure = carry_out(lane, job)) {
                failed_.emplace(job.order, std::move(*failure));
            }
        }
        return;
    }
    queued_bytes_ += job.bytes.size();
    lane.jobs.push_back(std::move(job));
    changed_.notify_all();
}

bool ExportedFileWriter::idle() const {
    for (const Lane& lane : lanes_) {
        if (!lane.jobs.empty() || lane.busy) {
            return false;
        }
    }
    return true;
}

GitResult<void> ExportedFileWriter::finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return idle(); });
    if (died_) {
        // A fault of a writing thread is the export's, as if it had written the file itself.
        std::rethrow_exception(died_);
    }
    if (failed_) {
        return std::unexpected(failed_->second);
    }
    return {};
}

void ExportedFileWriter::run(Lane& lane) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !lane.jobs.empty() || closed_; });
        if (lane.jobs.empty()) {
            return;
        }
        Job job = std::move(lane.jobs.front());
        lane.jobs.pop_front();
        // What was handed over after a failure is not written once the failure is known.
        if ((failed_ && job.order > failed_->first) || died_) {
            queued_bytes_ -= job.bytes.size();
            changed_.notify_all();
            continue;
        }
        lane.busy = true;
        lock.unlock();
        std::optional<GitError> failure;
        std::exception_ptr died;
        try {
            failure = carry_out(lane, job);
        } catch (...) {
            // No exception may leave a thread: it ends the writing and goes to the export.
            died = std::current_exception();
        }
        lock.lock();
        lane.busy = false;
        queued_bytes_ -= job.bytes.size();
        if (failure && (!failed_ || job.order < failed_->first)) {
            failed_.emplace(job.order, std::move(*failure));
        }
        if (died && !died_) {
            died_ = died;
        }
        changed_.notify_all();
    }
}

std::optional<GitError> ExportedFileWriter::carry_out(Lane& lane, const Job& job) {
    fs::path target = output_folder_;
    target /= platform::path_from_text(job.relative);
    if (job.remove) {
        (void)platform::remove_file(target);
        return std::nullopt;
    }
    // Files of one folder mostly come one after the other; a folder is made (with its parents)
    // only the first time one of its files comes.
    const fs::path folder = target.parent_path();
    if (folder.native() != lane.last_folder && !lane.made_folders.contains(folder.native())) {
        if (auto created = platform::create_folders(folder); !created) {
            return GitError{GitErrorKind::Io,
                            fmt::format("Could not create the metadata directory: {}",
                                        platform::error_kind_wording(created.error()))};
        }
        lane.made_folders.insert(folder.native());
    }
    lane.last_folder = folder.native();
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
