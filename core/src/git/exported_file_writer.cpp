#include "git/exported_file_writer.h"

#include <functional>
#include <iterator>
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
// Files a lane gathers on the export's side before its thread is woken for them.
constexpr std::size_t kStagedJobsLimit = 64;
constexpr std::size_t kStagedBytesLimit = std::size_t{256} << 10;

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
        for (Lane& lane : lanes_) {
            lane.wake.notify_all();
            if (lane.thread.joinable()) {
                lane.thread.join();
            }
        }
        closed_ = false;
        threaded_ = false;
    }
}

ExportedFileWriter::~ExportedFileWriter() {
    try {
        pass_on_all();
    } catch (...) {
        // What could not be passed on is left unwritten; the threads still end.
    }
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    for (Lane& lane : lanes_) {
        lane.wake.notify_all();
    }
}

bool ExportedFileWriter::write(std::string relative, std::string bytes) {
    if (stopped_.load(std::memory_order_acquire)) {
        return false;
    }
    stage(Job{next_order_++, std::move(relative), std::move(bytes), false});
    return !stopped_.load(std::memory_order_acquire);
}

void ExportedFileWriter::remove(const std::vector<std::string>& relatives) {
    for (const std::string& relative : relatives) {
        stage(Job{next_order_++, relative, {}, true});
    }
}

ExportedFileWriter::Lane& ExportedFileWriter::lane_of(std::string_view relative) {
    // Each folder belongs to one lane: it is made once and its files keep their order.
    return lanes_[std::hash<std::string_view>{}(folder_of(relative)) % kLanes];
}

void ExportedFileWriter::stage(Job job) {
    Lane& lane = lane_of(job.relative);
    if (!threaded_) {
        std::lock_guard lock(mutex_);
        if (!failed_) {
            if (auto failure = carry_out(lane, job)) {
                keep_failure(job.order, std::move(*failure));
            }
        }
        return;
    }
    lane.staged_bytes += job.bytes.size();
    lane.staged.push_back(std::move(job));
    if (lane.staged.size() >= kStagedJobsLimit || lane.staged_bytes >= kStagedBytesLimit) {
        pass_on(lane);
    }
}

void ExportedFileWriter::pass_on(Lane& lane) {
    if (lane.staged.empty()) {
        return;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] {
        return queued_bytes_ <= kQueuedBytesLimit || stopped_.load(std::memory_order_relaxed);
    });
    if (!died_) {
        queued_bytes_ += lane.staged_bytes;
        if (lane.jobs.empty()) {
            lane.jobs.swap(lane.staged);
        } else {
            std::move(lane.staged.begin(), lane.staged.end(), std::back_inserter(lane.jobs));
        }
    }
    lane.staged.clear();
    lane.staged_bytes = 0;
    lock.unlock();
    lane.wake.notify_one();
}

void ExportedFileWriter::pass_on_all() {
    for (Lane& lane : lanes_) {
        pass_on(lane);
    }
}

void ExportedFileWriter::keep_failure(std::uint64_t order, GitError failure) {
    if (!failed_ || order < failed_->first) {
        failed_.emplace(order, std::move(failure));
        failed_order_.store(order, std::memory_order_release);
    }
    stopped_.store(true, std::memory_order_release);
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
    pass_on_all();
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return idle(); });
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
    std::vector<Job> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        lane.wake.wait(lock, [&] { return !lane.jobs.empty() || closed_; });
        if (lane.jobs.empty()) {
            return;
        }
        batch.swap(lane.jobs);
        lane.busy = true;
        lock.unlock();
        std::size_t bytes = 0;
        for (const Job& job : batch) {
            bytes += job.bytes.size();
            // What was handed over after a failure is not written once the failure is known.
            if (job.order > failed_order_.load(std::memory_order_acquire) ||
                died_flag_.load(std::memory_order_acquire)) {
                continue;
            }
            std::optional<GitError> failure;
            try {
                failure = carry_out(lane, job);
            } catch (...) {
                // No exception may leave a thread: it ends the writing and goes to the export.
                std::lock_guard held(mutex_);
                if (!died_) {
                    died_ = std::current_exception();
                }
                died_flag_.store(true, std::memory_order_release);
                stopped_.store(true, std::memory_order_release);
                continue;
            }
            if (failure) {
                std::lock_guard held(mutex_);
                keep_failure(job.order, std::move(*failure));
            }
        }
        batch.clear();
        lock.lock();
        lane.busy = false;
        queued_bytes_ -= bytes;
        room_.notify_all();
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
