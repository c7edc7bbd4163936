// Reads the files that a listing of one repository side gave: from disk in the working tree, and
// at a ref through one `git cat-file --batch` kept running while the reader lives, fed with the
// blob ids of the listing. The export of a side reads all of its files through one reader, so a
// side costs one git process however many files it holds.
#pragma once

#include <optional>
#include <string>
#include <utility>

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

private:
    GitResult<std::string> read_blob(GitSession& batch, const ListedFile& file);

    const RepositorySource source_;
    NeverCancelled never_;
    std::optional<GitSession> batch_;
    std::optional<GitError> failed_;
};

} // namespace wrenfold::git
