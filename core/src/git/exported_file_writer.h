// Writes the files of a repository side's export on threads of their own while the export reads
// the next ones from git: making thousands of small files costs the system more than reading
// them, and the two then overlap. Files go to one of two writing threads by their folder, so
// that each folder is made by one thread and its files are written in the order they came; they
// are handed to a thread some dozens at a time, so that the threads seldom wait on each other. The
// first failure, in the order the files were handed over, is the one reported. Used by the export
// of source-format component files.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "git/repository_commands.h"

namespace wrenfold::git {

class ExportedFileWriter {
public:
    // Files go below `output_folder`, each under its relative "/"-separated path.
    explicit ExportedFileWriter(std::filesystem::path output_folder);
    ExportedFileWriter(const ExportedFileWriter&) = delete;
    ExportedFileWriter& operator=(const ExportedFileWriter&) = delete;
    // Waits for what was handed over.
    ~ExportedFileWriter();

    // Hands one new file over; false once a write is known to have failed (`finish` then tells
    // why). Waits while much is handed over and not yet written, so that a side is never held
    // whole. One thread hands files over, removes and finishes.
    bool write(std::string relative, std::string bytes);
    // Removes files written before (of a component that failed), once they are written.
    void remove(const std::vector<std::string>& relatives);
    // Waits until everything handed over is done: nothing, or the first failure. Each file is
    // made only when its folder can be and no entry of its name exists: "Could not create the
    // metadata directory: {}" or "Could not write the metadata file: {}" with the system's kind
    // of error, or the unsafe-path error of an existing entry.
    GitResult<void> finish();

private:
    struct Job {
        std::uint64_t order = 0;
        std::string relative;
        std::string bytes;
        bool remove = false;
    };
    // One writing thread, its jobs in the order they came, and the folders it made. The jobs
    // are taken all at once, so that the threads meet at the lock once per batch, not per file.
    struct Lane {
        std::vector<Job> jobs;
        // Handed over by the export and not yet passed to the thread (the export's own).
        std::vector<Job> staged;
        std::size_t staged_bytes = 0;
        bool busy = false;
        std::condition_variable wake;
        std::unordered_set<std::filesystem::path::string_type> made_folders;
        std::filesystem::path::string_type last_folder;
        std::jthread thread;
    };
    static constexpr std::size_t kLanes = 2;

    Lane& lane_of(std::string_view relative);
    void stage(Job job);
    // Passes a lane's staged jobs to its thread.
    void pass_on(Lane& lane);
    void pass_on_all();
    void run(Lane& lane);
    // One job on the calling thread; the failure it met, if any.
    std::optional<GitError> carry_out(Lane& lane, const Job& job);
    // Keeps the failure if it came before the one kept; called with the mutex held.
    void keep_failure(std::uint64_t order, GitError failure);
    bool idle() const;

    const std::filesystem::path output_folder_;
    std::mutex mutex_;
    // Wakes the export waiting for room or for the end of the writing.
    std::condition_variable room_;
    std::size_t queued_bytes_ = 0;
    std::uint64_t next_order_ = 0;
    bool closed_ = false;
    bool threaded_ = true;
    // The failure that came first in the order of the hand-over; nothing after it is written.
    std::optional<std::pair<std::uint64_t, GitError>> failed_;
    // The order of that failure, or the largest order while there is none: read by the
    // threads without the lock before each file.
    std::atomic<std::uint64_t> failed_order_{std::numeric_limits<std::uint64_t>::max()};
    std::exception_ptr died_;
    std::atomic<bool> died_flag_{false};
    // A failure or a fault is known: the export hands nothing more over.
    std::atomic<bool> stopped_{false};
    // Last, so that their threads end before what they use goes.
    std::array<Lane, kLanes> lanes_;
};

} // namespace wrenfold::git
