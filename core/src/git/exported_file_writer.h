// Writes the files of a repository side's export on a thread of its own, in the order the export
// hands them over, while the export reads the next ones from git: making thousands of small files
// costs the system about as much as reading them, and the two then overlap. The first failure
// stops the writing; the export learns of it at its next hand-over or when it finishes. Used by
// the export of source-format component files.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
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

    // Hands one new file over; false once a write has failed (`finish` then tells why). Waits
    // while much is handed over and not yet written, so that a side is never held whole.
    bool write(std::string relative, std::string bytes);
    // Removes files written before (of a component that failed), once they are written.
    void remove(std::vector<std::string> relatives);
    // Waits until everything handed over is done: nothing, or the first failure. Each file is
    // made only when its folder can be and no entry of its name exists: "Could not create the
    // metadata directory: {}" or "Could not write the metadata file: {}" with the system's kind
    // of error, or the unsafe-path error of an existing entry.
    GitResult<void> finish();

private:
    struct Job {
        std::string relative; // a file to write, or
        std::string bytes;
        std::vector<std::string> removed; // files to remove when set
    };
    void run();
    // One job on the calling thread; the failure that stops the writing.
    std::optional<GitError> carry_out(Job& job);

    const std::filesystem::path output_folder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::size_t queued_bytes_ = 0;
    bool busy_ = false;
    bool closed_ = false;
    std::optional<GitError> failed_;
    std::exception_ptr died_;
    // The folders made or found already, on the writing thread only: each is made once.
    std::unordered_set<std::filesystem::path::string_type> made_folders_;
    std::filesystem::path::string_type last_folder_;
    // Last, so that it ends before what it uses goes.
    std::jthread thread_;
};

} // namespace wrenfold::git
