#include "git/listed_file_reader.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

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

GitResult<void> read_cat_file_objects(GitSession& batch, std::span<const std::string> names,
                                      const CatFileKeep& keep, const CatFileEach& each) {
    std::size_t next = 0;
    std::vector<std::size_t> window;
    while (next < names.size()) {
        std::string requests;
        window.clear();
        for (; next < names.size() &&
               (window.empty() || requests.size() + names[next].size() < kAheadBytes);
             ++next) {
            // A line feed would split the request in two and shift every answer after it.
            if (names[next].find('\n') != std::string::npos) {
                if (auto handed = each(next, CatFileAnswerHead{{}, "missing", std::nullopt}, {});
                    !handed) {
                    return handed;
                }
                continue;
            }
            requests += names[next];
            requests += '\n';
            window.push_back(next);
        }
        if (window.empty()) {
            continue;
        }
        if (auto sent = batch.send_many(requests, window.size()); !sent) {
            return std::unexpected(map_git_run_error(sent.error()));
        }
        for (const std::size_t place : window) {
            auto line = batch.read_line(names[place].size() + kAnswerLineLimit);
            if (!line) {
                return std::unexpected(map_git_run_error(line.error()));
            }
            const std::optional<CatFileAnswerHead> head = parse_cat_file_head(*line);
            if (!head) {
                return std::unexpected(unreadable_answer());
            }
            std::string content;
            if (head->size) {
                const bool kept = keep(place, *head);
                if (auto read =
                        read_cat_file_content(batch, *head->size, kept ? &content : nullptr);
                    !read) {
                    return read;
                }
            }
            batch.count_answer();
            if (auto handed = each(place, *head, std::move(content)); !handed) {
                return handed;
            }
        }
    }
    return {};
}

namespace {

// The hexadecimal spelling of an object id as a tree object holds it, in raw bytes.
std::string hex_object_id(std::string_view raw) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string hex;
    hex.reserve(raw.size() * 2);
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

// One entry of a tree object: "{mode} {name}\0" and the raw id.
struct TreeEntry {
    std::string_view mode;
    std::string_view name;
    std::string id; // hexadecimal
};

// The entries of a tree object whose ids are `raw_size` bytes; none when the content is not of
// that form.
std::optional<std::vector<TreeEntry>> parse_tree(std::string_view content, std::size_t raw_size) {
    std::vector<TreeEntry> entries;
    while (!content.empty()) {
        const std::size_t space = content.find(' ');
        const std::size_t end = content.find('\0');
        if (space == std::string_view::npos || end == std::string_view::npos || space > end ||
            content.size() - end - 1 < raw_size) {
            return std::nullopt;
        }
        entries.push_back(TreeEntry{content.substr(0, space),
                                    content.substr(space + 1, end - space - 1),
                                    hex_object_id(content.substr(end + 1, raw_size))});
        content.remove_prefix(end + 1 + raw_size);
    }
    return entries;
}

} // namespace

GitResult<CommitEntries> read_commit_entries(GitSession& batch, std::string_view commit,
                                             const std::set<std::string>& paths) {
    CommitEntries found;
    std::string root;
    const std::string name(commit);
    const auto is_commit = [](std::size_t, const CatFileAnswerHead& head) {
        return head.type == "commit";
    };
    auto read = read_cat_file_objects(
        batch, std::span(&name, 1), is_commit,
        [&](std::size_t, const CatFileAnswerHead& head, std::string content) -> GitResult<void> {
            if (head.type != "commit") {
                return {};
            }
            // Header lines up to the first empty one: "tree {id}", then "parent {id}" each.
            std::string_view rest = content;
            while (!rest.empty() && rest.front() != '\n') {
                const std::size_t end = std::min(rest.find('\n'), rest.size());
                const std::string_view line = rest.substr(0, end);
                rest.remove_prefix(std::min(end + 1, rest.size()));
                if (line.starts_with("tree ")) {
                    root = std::string(line.substr(5));
                } else if (line.starts_with("parent ")) {
                    found.parents.emplace_back(line.substr(7));
                }
            }
            if (!is_object_id(root)) {
                return std::unexpected(unreadable_answer());
            }
            return {};
        });
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    if (root.empty() || paths.empty()) {
        return found;
    }
    // The folders on the way to the paths: only their trees are read.
    std::set<std::string, std::less<>> folders;
    for (const std::string& path : paths) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            folders.emplace(path.substr(0, slash));
        }
    }
    // The trees of one depth, by id: the folders each stands for (two folders of the same
    // content are one tree).
    std::map<std::string, std::vector<std::string>> level = {{root, {std::string()}}};
    while (!level.empty()) {
        std::vector<std::string> ids;
        for (const auto& [id, where] : level) {
            ids.push_back(id);
        }
        std::map<std::string, std::vector<std::string>> below;
        auto walked = read_cat_file_objects(
            batch, ids,
            [](std::size_t, const CatFileAnswerHead& head) { return head.type == "tree"; },
            [&](std::size_t place, const CatFileAnswerHead& head,
                std::string content) -> GitResult<void> {
                if (head.type != "tree") {
                    return {}; // a tree the repository lost holds nothing that can be read
                }
                const auto entries = parse_tree(content, ids[place].size() / 2);
                if (head.id != ids[place] || !entries) {
                    return std::unexpected(unreadable_answer());
                }
                for (const std::string& folder : level.at(ids[place])) {
                    for (const TreeEntry& entry : *entries) {
                        std::string path = folder.empty()
                                               ? std::string(entry.name)
                                               : fmt::format("{}/{}", folder, entry.name);
                        if (entry.mode == "40000" && folders.contains(path)) {
                            below[entry.id].push_back(path);
                        }
                        if (paths.contains(path)) {
                            found.ids.emplace(std::move(path), entry.id);
                        }
                    }
                }
                return {};
            });
        if (!walked) {
            return std::unexpected(std::move(walked.error()));
        }
        level = std::move(below);
    }
    return found;
}

} // namespace wrenfold::git
