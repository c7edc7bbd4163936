#include "git/force_ignore.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "domain/unicode_text.h"
#include "git/listed_file_reader.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "platform/private_temp_folder.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;

// The patterns' file inside the private repository, as git names it in its answers.
constexpr std::string_view kPatternFile = ".git/forceignore";

// Requests sent to git before their answers are read: git stops reading while its answers wait,
// so what is sent ahead must fit the pipe to it (one page, the least a pipe holds).
constexpr std::size_t kCheckAheadBytes = 4096;

// An answer names a pattern and a path; either may be as long as a path can be.
constexpr std::size_t kCheckAnswerLimit = std::size_t{1} << 20;

// A path every run asks: the default "**/.*" always leaves it out.
constexpr std::string_view kAlwaysLeftOut = "./.wrenfold";

// The private repository's settings: the patterns' file stands in for the user's own exclude
// file, and letter case does not count whatever the user's configuration says, as it does not
// for the CLI's matcher ("**/Profiles/**" leaves out "profiles").
constexpr std::string_view kRepositoryConfig = "[core]\n"
                                               "\trepositoryformatversion = 0\n"
                                               "\tbare = false\n"
                                               "\texcludesFile = .git/forceignore\n"
                                               "\tignoreCase = true\n";

GitError io_error(std::string_view detail) {
    return GitError{
        GitErrorKind::Io,
        fmt::format("Could not prepare the check of the project's .forceignore: {}", detail)};
}

std::string folder_of_file(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

bool is_at_or_below(std::string_view path, std::string_view folder) {
    return folder.empty() ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// One request line: the path from the pattern file's folder, as "./{path}" so that a name
// beginning with ":" is never read as a pathspec's magic; C-quoted when it holds a control
// character (a line feed would end the request early).
std::string request_of(std::string_view relative) {
    const bool quoted = std::ranges::any_of(
        relative, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (!quoted) {
        return fmt::format("./{}\n", relative);
    }
    std::string out = "\"./";
    for (const char c : relative) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\{:03o}", byte);
        } else {
            out += c;
        }
    }
    out += "\"\n";
    return out;
}

// An empty repository of our own in a new private folder, removed when it goes.
class PrivateRepository {
public:
    static GitResult<PrivateRepository> create() {
        auto parent = platform::system_temp_folder();
        if (!parent) {
            return std::unexpected(io_error(parent.error().text()));
        }
        auto folder = platform::create_private_temp_folder(*parent, "wrenfold-forceignore-");
        if (!folder) {
            return std::unexpected(io_error(folder.error().message()));
        }
        PrivateRepository repository(std::move(*folder));
        const fs::path git = repository.folder_ / ".git";
        for (const fs::path& made : {git / "objects", git / "refs"}) {
            if (auto created = platform::create_folders(made); !created) {
                return std::unexpected(io_error(created.error().text()));
            }
        }
        if (auto written = repository.write(".git/HEAD", "ref: refs/heads/main\n"); !written) {
            return std::unexpected(std::move(written.error()));
        }
        if (auto written = repository.write(".git/config", kRepositoryConfig); !written) {
            return std::unexpected(std::move(written.error()));
        }
        return repository;
    }

    PrivateRepository(PrivateRepository&& other) noexcept
        : folder_(std::exchange(other.folder_, fs::path())) {}
    PrivateRepository& operator=(PrivateRepository&&) = delete;
    ~PrivateRepository() {
        if (!folder_.empty()) {
            (void)platform::remove_tree_no_follow(folder_);
        }
    }

    const fs::path& folder() const { return folder_; }

    GitResult<void> write(std::string_view relative, std::string_view bytes) const {
        if (auto written =
                platform::write_private_file(folder_ / platform::path_from_text(relative), bytes);
            !written) {
            return std::unexpected(io_error(written.error().message()));
        }
        return {};
    }

private:
    explicit PrivateRepository(fs::path folder) : folder_(std::move(folder)) {}
    fs::path folder_;
};

// Asks a running `git check-ignore` about `requests` (one line each), a window at a time.
GitResult<std::vector<bool>> ask_git(GitSession& session, const CancelCheck& cancel,
                                     const std::vector<std::string>& requests) {
    std::vector<bool> answers;
    answers.reserve(requests.size());
    std::size_t next = 0;
    while (next < requests.size()) {
        if (cancel.is_cancelled()) {
            return std::unexpected(
                map_git_run_error(make_git_run_error(GitRunErrorKind::Cancelled)));
        }
        std::string window;
        std::size_t count = 0;
        while (next + count < requests.size() &&
               (count == 0 || window.size() + requests[next + count].size() <= kCheckAheadBytes)) {
            window += requests[next + count];
            ++count;
        }
        if (auto sent = session.send_many(window, count); !sent) {
            return std::unexpected(map_git_run_error(sent.error()));
        }
        for (std::size_t i = 0; i < count; ++i) {
            auto line = session.read_line(kCheckAnswerLimit);
            if (!line) {
                return std::unexpected(map_git_run_error(line.error()));
            }
            session.count_answer();
            const auto left_out = answer_leaves_out(*line);
            if (!left_out) {
                return std::unexpected(unreadable_git_answer());
            }
            answers.push_back(*left_out);
        }
        next += count;
    }
    return answers;
}

} // namespace

std::vector<std::string> force_ignore_candidates(std::span<const std::string> directories) {
    std::set<std::string> below_top;
    for (const std::string& directory : directories) {
        std::string folder;
        std::size_t start = 0;
        while (start < directory.size()) {
            const std::size_t end = std::min(directory.find('/', start), directory.size());
            const std::string_view piece = std::string_view(directory).substr(start, end - start);
            start = end + 1;
            if (piece.empty() || piece == ".") {
                continue;
            }
            folder += folder.empty() ? "" : "/";
            folder += piece;
            below_top.insert(fmt::format("{}/{}", folder, kForceIgnoreName));
        }
    }
    std::vector<std::string> out = {std::string(kForceIgnoreName)};
    out.insert(out.end(), below_top.begin(), below_top.end());
    return out;
}

std::string force_ignore_patterns(std::string_view text) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    std::string out(kForceIgnoreDefaults);
    out += text;
    if (!out.ends_with('\n')) {
        out += '\n';
    }
    return out;
}

std::optional<bool> answer_leaves_out(std::string_view line) {
    // "{source}:{line}:{pattern}\t{path}"; "::\t{path}" when nothing matched. The source is the
    // private pattern file, whose name holds no colon; a pattern git had to quote opens with '"'.
    const std::size_t source_end = line.find(':');
    if (source_end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t number_end = line.find(':', source_end + 1);
    if (number_end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view pattern = line.substr(number_end + 1);
    if (source_end == 0) {
        return pattern.starts_with('\t') ? std::optional<bool>(false) : std::nullopt;
    }
    if (pattern.starts_with('!') || pattern.starts_with("\"!")) {
        return false;
    }
    return true;
}

// The `git check-ignore` of each file, started at its first question in a private repository of
// its own (git reads the patterns once, as it starts) and ended with the last copy of the
// ForceIgnore; the runner is a copy of the one that started them, so that they never outlive it.
struct ForceIgnore::Matchers {
    struct Matcher {
        PrivateRepository repository;
        GitSession session;
    };

    std::mutex mutex;
    std::optional<GitRunner> runner;
    // Kept sessions outlive the cancellation of any one question; each question checks its own.
    NeverCancelled never;
    // By the file's place in `files_`; declared last, so the sessions end before the runner goes.
    std::map<std::size_t, Matcher> by_file;

    GitResult<Matcher> start(const ForceIgnoreFile& file) const;
};

GitResult<ForceIgnore::Matchers::Matcher>
ForceIgnore::Matchers::start(const ForceIgnoreFile& file) const {
    auto repository = PrivateRepository::create();
    if (!repository) {
        return std::unexpected(std::move(repository.error()));
    }
    if (auto written = repository->write(kPatternFile, force_ignore_patterns(file.text));
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    const std::vector<std::string> arguments = {"check-ignore", "--no-index", "--stdin",
                                                "--verbose", "--non-matching"};
    auto session = GitSession::start(*runner, repository->folder(), arguments, never);
    if (!session) {
        return std::unexpected(map_git_run_error(session.error()));
    }
    // Asked first, so that a git that leaves out nothing else does not end with its "nothing
    // matched" exit code, which the log takes for a failure.
    auto always = ask_git(*session, never, {fmt::format("{}\n", kAlwaysLeftOut)});
    if (!always) {
        return std::unexpected(std::move(always.error()));
    }
    return Matcher{std::move(*repository), std::move(*session)};
}

ForceIgnore::ForceIgnore() : matchers_(std::make_shared<Matchers>()) {}

ForceIgnore::ForceIgnore(std::vector<ForceIgnoreFile> files)
    : files_(std::move(files)), matchers_(std::make_shared<Matchers>()) {
    std::ranges::sort(files_, [](const ForceIgnoreFile& a, const ForceIgnoreFile& b) {
        return std::pair(folder_of_file(a.path).size(), a.path) <
               std::pair(folder_of_file(b.path).size(), b.path);
    });
}

GitResult<ForceIgnore> ForceIgnore::read(const RepositorySource& source,
                                         std::span<const std::string> directories) {
    const std::vector<std::string> candidates = force_ignore_candidates(directories);
    std::vector<ForceIgnoreFile> files;
    if (!source.ref) {
        for (const std::string& candidate : candidates) {
            auto text = read_repository_file(source, candidate);
            if (!text && text.error().kind == GitErrorKind::FileMissing) {
                continue;
            }
            if (!text) {
                return std::unexpected(std::move(text.error()));
            }
            files.push_back(ForceIgnoreFile{candidate, std::move(*text)});
        }
        return ForceIgnore(std::move(files));
    }
    auto listed = list_tracked_entries(source, candidates);
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    return read_listed(source, candidates, *listed);
}

GitResult<ForceIgnore> ForceIgnore::read_listed(const RepositorySource& source,
                                                std::span<const std::string> candidates,
                                                std::span<const ListedFile> listed) {
    std::vector<ListedFile> kept;
    for (const ListedFile& file : listed) {
        if (std::ranges::find(candidates, file.path) != candidates.end()) {
            kept.push_back(file);
        }
    }
    if (kept.empty()) {
        return ForceIgnore();
    }
    std::vector<ForceIgnoreFile> files;
    ListedFileReader reader(source);
    reader.expect(kept);
    for (const ListedFile& file : kept) {
        auto text = reader.read(file);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        files.push_back(ForceIgnoreFile{file.path, std::move(*text)});
    }
    return ForceIgnore(std::move(files));
}

const ForceIgnoreFile* ForceIgnore::file_for(std::string_view path) const {
    // Deepest folder last: the last one that holds the path is the nearest.
    for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
        if (is_at_or_below(path, folder_of_file(file->path))) {
            return &*file;
        }
    }
    return nullptr;
}

GitResult<std::vector<bool>> ForceIgnore::left_out(const GitRunner& runner,
                                                   const CancelCheck& cancel,
                                                   std::span<const std::string_view> paths) const {
    std::vector<bool> out(paths.size(), false);
    // The paths each file governs, by the file's place in `files_`.
    std::map<std::size_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (const ForceIgnoreFile* file = file_for(paths[i])) {
            groups[static_cast<std::size_t>(file - files_.data())].push_back(i);
        }
    }
    if (groups.empty()) {
        return out;
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(map_git_run_error(make_git_run_error(GitRunErrorKind::Cancelled)));
    }
    Matchers& matchers = *matchers_;
    const std::lock_guard lock(matchers.mutex);
    const bool same_runner = matchers.runner && matchers.runner->program() == runner.program() &&
                             &matchers.runner->command_runner() == &runner.command_runner() &&
                             &matchers.runner->session_logger() == &runner.session_logger() &&
                             matchers.runner->timeout() == runner.timeout();
    if (!same_runner) {
        matchers.by_file.clear();
        matchers.runner = runner;
    }
    for (const auto& [file_index, members] : groups) {
        const ForceIgnoreFile& file = files_[file_index];
        auto matcher = matchers.by_file.find(file_index);
        if (matcher == matchers.by_file.end()) {
            auto started = matchers.start(file);
            if (!started) {
                return std::unexpected(std::move(started.error()));
            }
            matcher = matchers.by_file.emplace(file_index, std::move(*started)).first;
        }
        const std::string folder = folder_of_file(file.path);
        std::vector<std::string> requests;
        requests.reserve(members.size());
        for (const std::size_t i : members) {
            requests.push_back(request_of(paths[i].substr(folder.empty() ? 0 : folder.size() + 1)));
        }
        auto answers = ask_git(matcher->second.session, cancel, requests);
        if (!answers) {
            // What git has not answered yet would answer the next question.
            matchers.by_file.erase(matcher);
            return std::unexpected(std::move(answers.error()));
        }
        for (std::size_t k = 0; k < members.size(); ++k) {
            out[members[k]] = (*answers)[k];
        }
    }
    return out;
}

std::string left_out_write_text(std::string_view path, const ForceIgnoreFile& file) {
    return fmt::format("The project's {} leaves out {}: the Salesforce CLI never reads a file "
                       "there, so the deployment did not write it.",
                       replace_control_characters(decode_utf8_lossy(file.path)),
                       replace_control_characters(decode_utf8_lossy(path)));
}

} // namespace wrenfold::git
