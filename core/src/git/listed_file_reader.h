// Reads the files that a listing of one repository side gave: from disk in the working tree (from
// the index where a sparse checkout keeps them off the disk), and
// at a ref through `git cat-file --batch` kept running while the reader lives, fed with the blob
// ids of the listing. The export of a side reads all of its files through one reader, so a side
// costs one git process, or four for a plan of a thousand files or more, however many files it
// holds; told which files come next, the reader asks git for them ahead, so that git answers
// while the caller writes what it read. A large plan is dealt out in runs of files to the four
// batches in turn, so that git reads objects on several processors at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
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
    // One `git cat-file --batch` and the planned positions it was asked for.
    struct Lane {
        std::optional<GitSession> batch;
        // The planned positions with git, in the order sent (ascending).
        std::deque<std::size_t> sent;
        // The bytes of those requests.
        std::size_t sent_bytes = 0;
        // The next planned position of this lane to send.
        std::size_t next = 0;
    };

    GitResult<std::string> read_at_ref(const ListedFile& file);
    // The lane that planned position `position` goes to.
    std::size_t lane_of(std::size_t position) const;
    // The first planned position of lane `lane` at or after `from`.
    std::size_t first_of_lane(std::size_t lane, std::size_t from) const;
    // Sends the lane's planned ids from `from` on that fit its window; starts its git when needed.
    GitResult<void> ask_ahead(std::size_t lane, std::size_t from);
    // Reads and drops the lane's answers while the position they answer is before `until`.
    GitResult<void> drop_answers(Lane& lane, std::size_t until);
    // The next answer of the lane, for `file`; with `kept` false it is read and dropped.
    GitResult<std::string> read_answer(Lane& lane, const ListedFile& file, bool kept);
    GitResult<void> start_batch(Lane& lane);
    // Ends every batch after a failure that leaves the answers unreadable.
    void fail(GitError error);

    const RepositorySource source_;
    NeverCancelled never_;
    std::optional<GitError> failed_;
    // The planned ids in read order; the positions before `cursor_` are read or passed over.
    std::vector<std::string> planned_;
    std::size_t cursor_ = 0;
    std::vector<Lane> lanes_ = std::vector<Lane>(1);
};

// The failure of an answer of git's in a form no reader of a side knows.
GitError unreadable_git_answer();

// The first line of an answer of "git cat-file --batch" or "--batch-check": "{id} {type} {size}",
// or, without a size, "{name} missing" and git's other answers about a name it cannot read.
// None for a line of another form.
struct CatFileAnswerHead {
    std::string_view id;
    std::string_view type;
    std::optional<std::uint64_t> size;
};
std::optional<CatFileAnswerHead> parse_cat_file_head(std::string_view line);

// Reads the content of a "--batch" answer, `size` bytes (into `bytes` where given), and the line
// feed git prints after it, so that the next answer starts where it should.
GitResult<void> read_cat_file_content(GitSession& batch, std::uint64_t size, std::string* bytes);

// Asks a running "git cat-file --batch" for the objects `names` gives (object ids, or any other
// name git resolves, without a line feed), in order, a window at a time that fits the pipe to git
// whatever state it is in, and hands each answer to `each` with its place in `names`: the answer's
// head, and its content when `keep` says so for that head (else it is read and dropped). An
// answer without a size (the name is missing) has no content.
using CatFileKeep = std::function<bool(std::size_t place, const CatFileAnswerHead& head)>;
using CatFileEach = std::function<GitResult<void>(std::size_t place, const CatFileAnswerHead& head,
                                                  std::string content)>;
GitResult<void> read_cat_file_objects(GitSession& batch, std::span<const std::string> names,
                                      const CatFileKeep& keep, const CatFileEach& each);

// What a commit holds at some paths, read through a running "git cat-file --batch" by object id:
// the commit, then each tree on the way to the paths once, all the trees of one depth asked
// together. Resolving "{commit}:{path}" for each path instead reads every tree on the way again
// for each of them, which loose objects make slow. A commit git does not know holds nothing and
// has no parents.
struct CommitEntries {
    std::vector<std::string> parents; // in order
    // Each path the commit holds: the id of its entry (a blob; the tree or commit of a folder or
    // submodule at that path).
    std::map<std::string, std::string> ids;
};
GitResult<CommitEntries> read_commit_entries(GitSession& batch, std::string_view commit,
                                             const std::set<std::string>& paths);

} // namespace wrenfold::git
