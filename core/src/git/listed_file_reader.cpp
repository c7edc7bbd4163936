#include "git/listed_file_reader.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace wrenfold::git {
namespace {

// "{id} {type} {size}" is far shorter; a longer line is no answer of git's.
constexpr std::size_t kAnswerLineLimit = 256;

GitError file_missing() {
    return GitError{GitErrorKind::FileMissing, std::string(kFileMissingText)};
}

// A blob id as ls-tree prints it: hexadecimal digits only, so that it is one request line and
// never read as one of the batch's own commands.
bool is_object_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 &&
           id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

GitError unreadable_answer() {
    return unreadable_git_answer();
}

// The requests with git at a time, for each batch. Git stops reading requests while it waits for
// its answers to be read, so what is sent ahead must fit the pipe to git whatever state it is in:
// one page, the least a pipe holds, makes about a hundred ids. More are sent once half of them
// are answered, so that a write to git carries some fifty ids and git never runs out of work.
constexpr std::size_t kAheadBytes = 4096;
constexpr std::size_t kRefillBelowBytes = kAheadBytes / 2;

// A plan of this many files or more is dealt out to four batches, a run of files each in turn; a
// smaller one is not worth more git processes.
constexpr std::size_t kSeveralBatchesFrom = 1024;
constexpr std::size_t kBatches = 4;
constexpr std::size_t kRunLength = 64;

} // namespace

void ListedFileReader::expect(std::span<const ListedFile> files) {
    // Positions keep their place and their batch: what was asked for before is passed over, and
    // its answers are dropped where they come.
    cursor_ = planned_.size();
    std::size_t count = 0;
    for (const ListedFile& file : files) {
        if (is_object_id(file.object_id)) {
            planned_.push_back(file.object_id);
            ++count;
        }
    }
    const bool started = std::ranges::any_of(
        lanes_, [](const Lane& lane) { return lane.batch.has_value() || !lane.sent.empty(); });
    if (!started && cursor_ == 0) {
        lanes_.resize(count < kSeveralBatchesFrom ? 1 : kBatches);
    }
}

std::size_t ListedFileReader::lane_of(std::size_t position) const {
    return (position / kRunLength) % lanes_.size();
}

std::size_t ListedFileReader::first_of_lane(std::size_t lane, std::size_t from) const {
    const std::size_t lanes = lanes_.size();
    const std::size_t run = from / kRunLength;
    const std::size_t run_lane = run % lanes;
    if (run_lane == lane) {
        return from;
    }
    return (run + (lane + lanes - run_lane) % lanes) * kRunLength;
}

GitResult<std::string> ListedFileReader::read(const ListedFile& file) {
    // In a working tree a file comes from disk, but one a sparse checkout keeps off it from the
    // index, by the id its listing gave.
    if (!source_.ref && file.object_id.empty()) {
        return read_repository_file(source_, file.path);
    }
    if (failed_) {
        return std::unexpected(*failed_);
    }
    if (!is_object_id(file.object_id)) {
        return std::unexpected(file_missing());
    }
    auto bytes = read_at_ref(file);
    if (!bytes && !is_unreadable_file_error(bytes.error()) &&
        bytes.error().kind != GitErrorKind::FileMissing) {
        fail(bytes.error());
    }
    return bytes;
}

void ListedFileReader::fail(GitError error) {
    failed_ = std::move(error);
    for (Lane& lane : lanes_) {
        if (lane.batch) {
            lane.batch->finish();
        }
    }
}

GitResult<void> ListedFileReader::start_batch(Lane& lane) {
    if (lane.batch) {
        return {};
    }
    const std::vector<std::string> arguments = {"cat-file", "--batch"};
    auto started = GitSession::start(*source_.runner, source_.root, arguments,
                                     source_.cancel != nullptr ? *source_.cancel : never_);
    if (!started) {
        return std::unexpected(map_git_run_error(started.error()));
    }
    lane.batch.emplace(std::move(*started));
    return {};
}

GitResult<std::string> ListedFileReader::read_at_ref(const ListedFile& file) {
    std::optional<std::size_t> at;
    for (std::size_t i = cursor_; i < planned_.size(); ++i) {
        if (planned_[i] == file.object_id) {
            at = i;
            break;
        }
    }
    if (!at) {
        // Not planned, or its turn is past: asked for alone in the first batch, once the
        // answers asked of it before are read. What they were for is asked again in its turn.
        Lane& lane = lanes_.front();
        if (auto dropped = drop_answers(lane, planned_.size()); !dropped) {
            return std::unexpected(std::move(dropped.error()));
        }
        lane.next = 0;
        if (auto started = start_batch(lane); !started) {
            return std::unexpected(std::move(started.error()));
        }
        if (auto sent = lane.batch->send(file.object_id + "\n"); !sent) {
            return std::unexpected(map_git_run_error(sent.error()));
        }
        return read_answer(lane, file, true);
    }
    const std::size_t position = *at;
    const std::size_t index = lane_of(position);
    Lane& lane = lanes_[index];
    const bool asked =
        !lane.sent.empty() && lane.sent.front() <= position && position <= lane.sent.back();
    if (!asked) {
        // Not with git: whatever this batch has in hand is dropped and it goes on from here.
        if (auto dropped = drop_answers(lane, planned_.size()); !dropped) {
            return std::unexpected(std::move(dropped.error()));
        }
        lane.next = position;
    }
    // The planned files before this one are passed over.
    cursor_ = position + 1;
    if (auto ahead = ask_ahead(index, position); !ahead) {
        return std::unexpected(std::move(ahead.error()));
    }
    for (std::size_t other = 0; other < lanes_.size(); ++other) {
        if (other != index) {
            if (auto ahead = ask_ahead(other, cursor_); !ahead) {
                return std::unexpected(std::move(ahead.error()));
            }
        }
    }
    if (auto dropped = drop_answers(lane, position); !dropped) {
        return std::unexpected(std::move(dropped.error()));
    }
    lane.sent.pop_front();
    lane.sent_bytes -= planned_[position].size() + 1;
    return read_answer(lane, file, true);
}

GitResult<void> ListedFileReader::ask_ahead(std::size_t index, std::size_t from) {
    Lane& lane = lanes_[index];
    if (lane.next < from) {
        lane.next = first_of_lane(index, from);
    } else {
        lane.next = first_of_lane(index, lane.next);
    }
    if (lane.sent_bytes > kRefillBelowBytes) {
        return {};
    }
    std::string requests;
    std::size_t count = 0;
    while (lane.next < planned_.size() &&
           lane.sent_bytes + planned_[lane.next].size() + 1 <= kAheadBytes) {
        requests += planned_[lane.next];
        requests += '\n';
        lane.sent_bytes += planned_[lane.next].size() + 1;
        lane.sent.push_back(lane.next);
        lane.next = first_of_lane(index, lane.next + 1);
        ++count;
    }
    if (count == 0) {
        return {};
    }
    if (auto started = start_batch(lane); !started) {
        return std::unexpected(std::move(started.error()));
    }
    if (auto sent = lane.batch->send_many(requests, count); !sent) {
        return std::unexpected(map_git_run_error(sent.error()));
    }
    return {};
}

GitResult<void> ListedFileReader::drop_answers(Lane& lane, std::size_t until) {
    while (!lane.sent.empty() && lane.sent.front() < until) {
        const ListedFile passed{{}, planned_[lane.sent.front()]};
        lane.sent_bytes -= passed.object_id.size() + 1;
        lane.sent.pop_front();
        // An answer that is no file fails nobody's read; only a broken batch matters.
        auto answer = read_answer(lane, passed, false);
        if (!answer && answer.error().kind != GitErrorKind::FileMissing) {
            return std::unexpected(std::move(answer.error()));
        }
    }
    return {};
}

GitResult<std::string> ListedFileReader::read_answer(Lane& lane, const ListedFile& file,
                                                     bool kept) {
    GitSession& batch = *lane.batch;
    const auto failed = [](const GitRunError& error) {
        return std::unexpected(map_git_run_error(error));
    };
    auto line = batch.read_line(kAnswerLineLimit);
    if (!line) {
        return failed(line.error());
    }
    const std::optional<CatFileAnswerHead> head = parse_cat_file_head(*line);
    if (!head || head->id != file.object_id) {
        return std::unexpected(unreadable_answer());
    }
    if (!head->size) {
        // "{id} missing": the repository does not hold the object.
        batch.count_answer();
        return std::unexpected(file_missing());
    }
    const std::uint64_t size = *head->size;
    const bool keep = kept && head->type == "blob" && size <= kRepositoryFileLimit;
    std::string bytes;
    if (keep) {
        bytes.reserve(size);
    }
    if (auto read = read_cat_file_content(batch, size, keep ? &bytes : nullptr); !read) {
        return std::unexpected(std::move(read.error()));
    }
    batch.count_answer();
    if (!kept) {
        return std::string();
    }
    if (head->type != "blob") {
        return std::unexpected(file_missing());
    }
    if (!keep) {
        return std::unexpected(file_too_large_error(file.path));
    }
    return bytes;
}

GitError unreadable_git_answer() {
    return GitError{GitErrorKind::CommandFailed,
                    "The git command answered in a form the server cannot read."};
}

std::optional<CatFileAnswerHead> parse_cat_file_head(std::string_view line) {
    // A name git cannot read may hold spaces itself ("HEAD:a b missing").
    if (line.ends_with(" missing")) {
        return CatFileAnswerHead{line.substr(0, line.size() - 8), "missing", std::nullopt};
    }
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    CatFileAnswerHead head{line.substr(0, first), line.substr(first + 1), std::nullopt};
    const std::size_t second = head.type.find(' ');
    if (second == std::string_view::npos) {
        return head;
    }
    const std::string_view size = head.type.substr(second + 1);
    head.type = head.type.substr(0, second);
    std::uint64_t value = 0;
    const auto [end, failure] = std::from_chars(size.data(), size.data() + size.size(), value);
    if (failure != std::errc{} || end != size.data() + size.size()) {
        return std::nullopt;
    }
    head.size = value;
    return head;
}

GitResult<void> read_cat_file_content(GitSession& batch, std::uint64_t size, std::string* bytes) {
    if (auto read = batch.read_exact(static_cast<std::size_t>(size), bytes); !read) {
        return std::unexpected(map_git_run_error(read.error()));
    }
    std::string end;
    if (auto read = batch.read_exact(1, &end); !read) {
        return std::unexpected(map_git_run_error(read.error()));
    }
    if (end != "\n") {
        return std::unexpected(unreadable_git_answer());
    }
    return {};
}

} // namespace wrenfold::git
