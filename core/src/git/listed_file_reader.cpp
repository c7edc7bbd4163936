#include "git/listed_file_reader.h"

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

struct AnswerHead {
    std::string_view id;
    std::string_view type;
    std::optional<std::uint64_t> size; // none for "missing" and the like
};

std::optional<AnswerHead> parse_answer_head(std::string_view line) {
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    AnswerHead head{line.substr(0, first), line.substr(first + 1), std::nullopt};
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

GitError unreadable_answer() {
    return GitError{GitErrorKind::CommandFailed,
                    "The git command answered in a form the server cannot read."};
}

// The requests with git at a time. Git stops reading requests while it waits for its answers
// to be read, so what is sent ahead must fit the pipe to git whatever state it is in: one page,
// the least a pipe holds, makes about a hundred ids. More are sent once half of them are
// answered, so that a write to git carries some fifty ids and git never runs out of work.
constexpr std::size_t kAheadBytes = 4096;
constexpr std::size_t kRefillBelowBytes = kAheadBytes / 2;

} // namespace

void ListedFileReader::expect(std::span<const ListedFile> files) {
    // What was asked for stays in order before the new plan: its answers are dropped first.
    planned_.erase(planned_.begin() + static_cast<std::ptrdiff_t>(sent_), planned_.end());
    for (const ListedFile& file : files) {
        if (is_object_id(file.object_id)) {
            planned_.push_back(file.object_id);
        }
    }
}

GitResult<std::string> ListedFileReader::read(const ListedFile& file) {
    if (!source_.ref) {
        return read_repository_file(source_, file.path);
    }
    if (failed_) {
        return std::unexpected(*failed_);
    }
    if (!is_object_id(file.object_id)) {
        return std::unexpected(file_missing());
    }
    if (!batch_) {
        const std::vector<std::string> arguments = {"cat-file", "--batch"};
        auto started = GitSession::start(*source_.runner, source_.root, arguments,
                                         source_.cancel != nullptr ? *source_.cancel : never_);
        if (!started) {
            failed_ = map_git_run_error(started.error());
            return std::unexpected(*failed_);
        }
        batch_.emplace(std::move(*started));
    }
    auto bytes = read_at_ref(file);
    if (!bytes && !is_unreadable_file_error(bytes.error()) &&
        bytes.error().kind != GitErrorKind::FileMissing) {
        failed_ = bytes.error();
        batch_->finish();
    }
    return bytes;
}

GitResult<std::string> ListedFileReader::read_at_ref(const ListedFile& file) {
    const auto planned_at = [&](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
        for (std::size_t i = from; i < to; ++i) {
            if (planned_[i] == file.object_id) {
                return i;
            }
        }
        return std::nullopt;
    };
    if (auto ahead = ask_ahead(); !ahead) {
        return std::unexpected(std::move(ahead.error()));
    }
    std::optional<std::size_t> at = planned_at(answered_, sent_);
    if (!at) {
        // Not asked for yet: the planned files before it are passed over.
        if (const auto later = planned_at(sent_, planned_.size())) {
            if (auto dropped = drop_answers(sent_); !dropped) {
                return std::unexpected(std::move(dropped.error()));
            }
            answered_ = sent_ = *later;
            if (auto ahead = ask_ahead(); !ahead) {
                return std::unexpected(std::move(ahead.error()));
            }
            at = later;
        }
    }
    if (!at) {
        // Not planned at all: asked for alone, once the answers asked for before it are read.
        if (auto dropped = drop_answers(sent_); !dropped) {
            return std::unexpected(std::move(dropped.error()));
        }
        if (auto sent = batch_->send(file.object_id + "\n"); !sent) {
            return std::unexpected(map_git_run_error(sent.error()));
        }
        return read_answer(file, true);
    }
    if (auto dropped = drop_answers(*at); !dropped) {
        return std::unexpected(std::move(dropped.error()));
    }
    sent_bytes_ -= planned_[*at].size() + 1;
    ++answered_;
    return read_answer(file, true);
}

GitResult<void> ListedFileReader::ask_ahead() {
    if (sent_bytes_ > kRefillBelowBytes) {
        return {};
    }
    std::string requests;
    std::size_t count = 0;
    while (sent_ < planned_.size() && sent_bytes_ + planned_[sent_].size() + 1 <= kAheadBytes) {
        requests += planned_[sent_];
        requests += '\n';
        sent_bytes_ += planned_[sent_].size() + 1;
        ++sent_;
        ++count;
    }
    if (count > 0) {
        if (auto sent = batch_->send_many(requests, count); !sent) {
            return std::unexpected(map_git_run_error(sent.error()));
        }
    }
    return {};
}

GitResult<void> ListedFileReader::drop_answers(std::size_t until) {
    while (answered_ < until) {
        const ListedFile passed{{}, planned_[answered_]};
        sent_bytes_ -= passed.object_id.size() + 1;
        ++answered_;
        // An answer that is no file fails nobody's read; only a broken batch matters.
        auto answer = read_answer(passed, false);
        if (!answer && answer.error().kind != GitErrorKind::FileMissing) {
            return std::unexpected(std::move(answer.error()));
        }
    }
    return {};
}

GitResult<std::string> ListedFileReader::read_answer(const ListedFile& file, bool kept) {
    GitSession& batch = *batch_;
    const auto failed = [](const GitRunError& error) {
        return std::unexpected(map_git_run_error(error));
    };
    auto line = batch.read_line(kAnswerLineLimit);
    if (!line) {
        return failed(line.error());
    }
    const std::optional<AnswerHead> head = parse_answer_head(*line);
    if (!head || head->id != file.object_id) {
        return std::unexpected(unreadable_answer());
    }
    if (!head->size) {
        // "{id} missing": the repository does not hold the object.
        batch.count_answer();
        return std::unexpected(file_missing());
    }
    // The content and the line feed git prints after it are read whatever the content is, so
    // that the next answer starts where it should.
    const std::uint64_t size = *head->size;
    const bool keep = kept && head->type == "blob" && size <= kRepositoryFileLimit;
    std::string bytes;
    if (keep) {
        bytes.reserve(size);
    }
    if (auto read = batch.read_exact(static_cast<std::size_t>(size), keep ? &bytes : nullptr);
        !read) {
        return failed(read.error());
    }
    std::string end;
    if (auto read = batch.read_exact(1, &end); !read) {
        return failed(read.error());
    }
    if (end != "\n") {
        return std::unexpected(unreadable_answer());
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

} // namespace wrenfold::git
