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

} // namespace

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
    auto bytes = read_blob(*batch_, file);
    if (!bytes && !is_unreadable_file_error(bytes.error()) &&
        bytes.error().kind != GitErrorKind::FileMissing) {
        failed_ = bytes.error();
        batch_->finish();
    }
    return bytes;
}

GitResult<std::string> ListedFileReader::read_blob(GitSession& batch, const ListedFile& file) {
    const auto failed = [](const GitRunError& error) {
        return std::unexpected(map_git_run_error(error));
    };
    if (auto sent = batch.send(file.object_id + "\n"); !sent) {
        return failed(sent.error());
    }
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
    const bool kept = head->type == "blob" && size <= kRepositoryFileLimit;
    std::string bytes;
    if (kept) {
        bytes.reserve(size);
    }
    if (auto read = batch.read_exact(static_cast<std::size_t>(size), kept ? &bytes : nullptr);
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
    if (head->type != "blob") {
        return std::unexpected(file_missing());
    }
    if (!kept) {
        return std::unexpected(file_too_large_error(file.path));
    }
    return bytes;
}

} // namespace wrenfold::git
