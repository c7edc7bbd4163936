// Reads the files that a listing of one repository side gave: from disk in the working tree, and
// at a ref through one `git cat-file --batch` kept running while the reader lives, fed with the
// blob ids of the listing. The export of a side reads all of its files through one reader, so a
// side costs one git process however many files it holds; told which files come next, the reader
// asks git for them ahead, so that git answers while the caller writes what it read.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "git/git_runner.h"
#include "git/repository_commands.h"
#include "model/cancel_check.h"

namespace wrenfold::git {

class ListedFileReader {
public:
    // The cancellation the source names outlives the reader.
    explicit ListedFileReader(RepositorySource source) : source_(std::move(source)) {}
    ListedFileReader(const ListedFileReader&) = delete;
    ListedFileReader& operator=(const ListedFileReader&) = delete;

    // The file's bytes, with the errors of a read of that path: an id git does not know (or that
    // names no blob) is `FileMissing`; a file above the size limit fails with the text naming
    // it; a working-tree entry that is no regular file is `UnsafePath`. Each read at a ref waits
    // for its answer at most the runner's time-out and stops when the side's operation is
    // cancelled; that failure, like git ending early, ends the batch and every later read.
    GitResult<std::string> read(const ListedFile& file);

    // The files the caller means to read next, in that order. At a ref their ids are sent to git
    // a window at a time ahead of the reads; a read of another file, or in another order, is still
    // answered (the answers it passes over are read and dropped). Replaces an earlier plan.
    void expect(std::span<const ListedFile> files);

private:
    GitResult<std::string> read_at_ref(const ListedFile& file);
    // Sends the planned ids that fit the window.
    GitResult<void> ask_ahead();
    // Reads and drops the answers before the planned position `until`.
    GitResult<void> drop_answers(std::size_t until);
    // The next answer, for `file`; with `kept` false it is read and dropped.
    GitResult<std::string> read_answer(const ListedFile& file, bool kept);

    const RepositorySource source_;
    NeverCancelled never_;
    std::optional<GitSession> batch_;
    std::optional<GitError> failed_;
    // The planned ids in read order: [answered_, sent_) are with git, [sent_, end) not yet.
    std::vector<std::string> planned_;
    std::size_t answered_ = 0;
    std::size_t sent_ = 0;
    // The bytes of the requests with git.
    std::size_t sent_bytes_ = 0;
};

} // namespace wrenfold::git
