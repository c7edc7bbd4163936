#include "git/force_ignore.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <utf8proc.h>

#include "domain/ascii_text.h"
#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/relative_path.h"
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

// JavaScript's white space and line terminators (`\s`), which the CLI's matcher trims from the
// end of a pattern line; git trims spaces alone.
bool is_script_space(char32_t c) {
    return c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == ' ' || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The units whose full upper case is longer than one unit (`String.prototype.toUpperCase` of
// "\u00DF" is "SS"): a case-insensitive regular expression leaves them as they are, while the
// simple mapping utf8proc gives may name one letter ("\u1F80" to "\u1F88").
bool has_long_upper_case(char32_t c) {
    constexpr std::pair<char32_t, char32_t> kRanges[] = {
        {0x00DF, 0x00DF}, {0x0149, 0x0149}, {0x01F0, 0x01F0}, {0x0390, 0x0390}, {0x03B0, 0x03B0},
        {0x0587, 0x0587}, {0x1E96, 0x1E9A}, {0x1F50, 0x1F50}, {0x1F52, 0x1F52}, {0x1F54, 0x1F54},
        {0x1F56, 0x1F56}, {0x1F80, 0x1FAF}, {0x1FB2, 0x1FB4}, {0x1FB6, 0x1FB7}, {0x1FBC, 0x1FBC},
        {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FC7}, {0x1FCC, 0x1FCC}, {0x1FD2, 0x1FD3}, {0x1FD6, 0x1FD7},
        {0x1FE2, 0x1FE4}, {0x1FE6, 0x1FE7}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FF7}, {0x1FFC, 0x1FFC},
        {0xFB00, 0xFB06}, {0xFB13, 0xFB17}};
    return std::ranges::any_of(
        kRanges, [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// The letter a case-insensitive JavaScript regular expression without the unicode flag compares
// `c` by: its upper case when that is a single unit, unless it would make a letter beyond ASCII
// an ASCII one ("\u017F" stays). Characters beyond the Basic Multilingual Plane are two units
// there, neither of which has a case.
char32_t script_case_letter(char32_t c) {
    if (c < 0x80 || c > 0xFFFF || has_long_upper_case(c)) {
        return c;
    }
    const auto upper = static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
    return upper < 0x80 || upper > 0xFFFF ? c : upper;
}

// `text` with each letter beyond ASCII replaced by the one the CLI's matcher compares it by.
// Git's own letter-case setting folds ASCII alone, so the patterns and the paths it is asked
// about are both written so; ill-formed bytes stay.
std::string fold_as_script(std::string_view text) {
    if (std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedChar decoded = decode_utf8_at(text, pos);
        const char32_t letter = decoded.valid ? script_case_letter(decoded.code_point) : 0;
        if (letter == 0 || letter == decoded.code_point) {
            out.append(text.substr(pos, decoded.length));
        } else {
            std::array<utf8proc_uint8_t, 4> bytes{};
            const auto length =
                utf8proc_encode_char(static_cast<utf8proc_int32_t>(letter), bytes.data());
            out.append(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::size_t>(length));
        }
        pos += decoded.length;
    }
    return out;
}

// One pattern line as the CLI's matcher reads it, in git's form: a trailing run of white space
// goes, and one a backslash escapes becomes one escaped space.
std::string pattern_line(std::string_view line) {
    std::size_t end = 0; // past the last character that is no white space
    for (std::size_t pos = 0; pos < line.size();) {
        const DecodedChar decoded = decode_utf8_at(line, pos);
        pos += decoded.length;
        if (!decoded.valid || !is_script_space(decoded.code_point)) {
            end = pos;
        }
    }
    if (end == line.size()) {
        return fold_as_script(line);
    }
    std::size_t backslashes = 0;
    while (backslashes < end && line[end - 1 - backslashes] == '\\') {
        ++backslashes;
    }
    std::string out = fold_as_script(line.substr(0, end));
    if (backslashes % 2 == 1) {
        out += ' ';
    }
    return out;
}

// Lines a pattern with bracket classes may become; beyond this its classes are left as git reads
// them.
constexpr std::size_t kMaxExpandedLines = 64;
// Letters a range beyond ASCII may stand for, one line each; a wider range is left to git.
constexpr char32_t kMaxRangeLetters = 32;

std::string encode_letter(char32_t c) {
    std::array<utf8proc_uint8_t, 4> bytes{};
    const auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes.data());
    return std::string(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::size_t>(length));
}

// What one bracket class of the CLI's matcher stands for in git's form: a class of its ASCII
// members and each letter beyond ASCII on its own, since git compares a class with one byte and
// the CLI's matcher with one UTF-16 unit. In the CLI's matcher "!" and "^" that open a class are
// members like any other (a JavaScript class knows no "!", and the matcher escapes "^"), while git
// takes either for a negation: both are escaped. None when the class is to be left as it is.
std::optional<std::vector<std::string>> class_choices(std::string_view members) {
    struct Member {
        char32_t code_point;
        std::string text; // as written, an escape with it
    };
    std::vector<Member> read;
    for (std::size_t pos = 0; pos < members.size();) {
        if (members[pos] == '\\' && pos + 1 < members.size()) {
            const DecodedChar decoded = decode_utf8_at(members, pos + 1);
            read.push_back({decoded.valid ? decoded.code_point : 0,
                            std::string(members.substr(pos, 1 + decoded.length))});
            pos += 1 + decoded.length;
            continue;
        }
        const DecodedChar decoded = decode_utf8_at(members, pos);
        if (!decoded.valid) {
            return std::nullopt;
        }
        read.push_back({decoded.code_point, std::string(members.substr(pos, decoded.length))});
        pos += decoded.length;
    }
    std::string ascii;
    std::vector<std::string> letters;
    const auto add_ascii = [&](const Member& member) {
        if (member.text == "!" || member.text == "^") {
            ascii += '\\';
        }
        ascii += member.text;
    };
    for (std::size_t i = 0; i < read.size(); ++i) {
        const bool range = i + 2 < read.size() && read[i + 1].text == "-";
        if (!range) {
            if (read[i].code_point < 0x80) {
                add_ascii(read[i]);
            } else {
                letters.push_back(read[i].text);
            }
            continue;
        }
        const char32_t low = read[i].code_point;
        const char32_t high = read[i + 2].code_point;
        if (high < 0x80) {
            add_ascii(read[i]);
            ascii += '-';
            add_ascii(read[i + 2]);
        } else if (low <= high) {
            if (low < 0x80) {
                // The ASCII part up to DEL, which a class may hold as it is.
                add_ascii(read[i]);
                ascii += "-\x7f";
            }
            const char32_t first = std::max<char32_t>(low, 0x80);
            if (high - first >= kMaxRangeLetters) {
                return std::nullopt;
            }
            for (char32_t c = first; c <= high; ++c) {
                letters.push_back(encode_letter(script_case_letter(c)));
            }
        }
        i += 2;
    }
    if (letters.empty()) {
        return std::vector<std::string>{fmt::format("[{}]", ascii)};
    }
    std::vector<std::string> choices;
    if (!ascii.empty()) {
        choices.push_back(fmt::format("[{}]", ascii));
    }
    for (std::string& letter : letters) {
        if (std::ranges::find(choices, letter) == choices.end()) {
            choices.push_back(std::move(letter));
        }
    }
    return choices;
}

// The lines git matches for one prepared pattern line, where git's wildcards read otherwise than
// the CLI's matcher: a run of three or more stars is one star there (git takes "***/" for "**/",
// any folders deep), "?" stands for a letter however many bytes it takes, and a bracket class
// holds members git would read as a negation or, beyond ASCII, as bytes (one line for each letter
// the class may stand for; every line keeps the pattern's "!" and trailing "/", so together they
// say what the one pattern says).
std::vector<std::string> git_lines_of(std::string_view line) {
    std::vector<std::string> lines{std::string()};
    const auto append = [&lines](std::string_view piece) {
        for (std::string& out : lines) {
            out += piece;
        }
    };
    std::size_t pos = 0;
    while (pos < line.size()) {
        const char c = line[pos];
        if (c == '\\' && pos + 1 < line.size()) {
            append(line.substr(pos, 2));
            pos += 2;
        } else if (c == '?') {
            // One UTF-16 unit to the CLI's matcher, one byte to git: a letter of the Basic
            // Multilingual Plane as its one, two or three bytes of UTF-8.
            constexpr std::string_view kOneLetter[] = {"[ -.0-\x7f]", "[\xc2-\xdf][\x80-\xbf]",
                                                       "[\xe0-\xef][\x80-\xbf][\x80-\xbf]"};
            if (lines.size() * std::size(kOneLetter) > kMaxExpandedLines) {
                append("?");
            } else {
                std::vector<std::string> expanded;
                for (const std::string& start : lines) {
                    for (const std::string_view letter : kOneLetter) {
                        expanded.push_back(start + std::string(letter));
                    }
                }
                lines = std::move(expanded);
            }
            ++pos;
        } else if (c == '*') {
            const std::size_t end = std::min(line.find_first_not_of('*', pos), line.size());
            append(end - pos >= 3 ? std::string_view("*") : line.substr(pos, end - pos));
            pos = end;
        } else if (c == '[') {
            // A class ends at the first "]"; one with a "/" in it is no class to the CLI's
            // matcher, and one never closed matches nothing in either.
            const std::size_t close = line.find_first_of("]/", pos + 1);
            if (close == std::string_view::npos || line[close] != ']' || close == pos + 1 ||
                line[close - 1] == '\\') {
                append(line.substr(pos, 1));
                ++pos;
                continue;
            }
            auto choices = class_choices(line.substr(pos + 1, close - pos - 1));
            if (!choices || lines.size() * choices->size() > kMaxExpandedLines) {
                append(line.substr(pos, close + 1 - pos));
            } else if (choices->size() == 1) {
                append(choices->front());
            } else {
                std::vector<std::string> expanded;
                for (const std::string& start : lines) {
                    for (const std::string& choice : *choices) {
                        expanded.push_back(start + choice);
                    }
                }
                lines = std::move(expanded);
            }
            pos = close + 1;
        } else {
            append(line.substr(pos, 1));
            ++pos;
        }
    }
    return lines;
}

// One request line: the path from the pattern file's folder, as "./{path}" so that a name
// beginning with ":" is never read as a pathspec's magic; C-quoted when it holds a control
// character (a line feed would end the request early).
std::string request_of(std::string_view path) {
    const std::string relative = fold_as_script(path);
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

} // namespace

// Outside the unnamed namespace: the kept matchers of ForceIgnore hold one.
namespace force_ignore_detail {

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

} // namespace force_ignore_detail

using force_ignore_detail::PrivateRepository;

namespace {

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

// The text of `target` after the top folder `root` ("/"-separated, absolute), with the slash
// between them; none when the target does not lie below it.
std::optional<std::string_view> below_root(std::string_view target, std::string_view root) {
    while (root.size() > 1 && root.ends_with('/')) {
        root.remove_suffix(1);
    }
    if (root.empty() || !target.starts_with(root)) {
        return std::nullopt;
    }
    const std::string_view rest = target.substr(root.size());
    if (!rest.empty() && !rest.starts_with('/') && root != "/") {
        return std::nullopt;
    }
    return rest;
}

// Where a link stored at `link` (a repository path) with the target text `target` leads: the
// repository path, with "." and ".." taken away; none when it leaves the repository. An absolute
// target leads where it leads on disk: into the repository when it lies below its top folder as
// `roots` spell it (the folder as given, and without links).
std::optional<std::string> link_destination(std::string_view link, std::string_view target,
                                            std::span<const std::string> roots) {
    if (target.empty()) {
        return std::nullopt;
    }
    std::string joined;
    if (target.starts_with('/')) {
        for (const std::string& root : roots) {
            if (const auto rest = below_root(target, root)) {
                joined = std::string(*rest);
                break;
            }
        }
        if (joined.empty()) {
            return std::nullopt;
        }
    } else {
        const std::string folder = folder_of_file(link);
        joined = folder.empty() ? std::string(target) : folder + "/" + std::string(target);
    }
    std::vector<std::string_view> names;
    std::string_view rest = joined;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('/'), rest.size());
        const std::string_view name = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            if (names.empty()) {
                return std::nullopt;
            }
            names.pop_back();
            continue;
        }
        names.push_back(name);
    }
    if (names.empty()) {
        return std::nullopt;
    }
    std::string out;
    for (const std::string_view name : names) {
        out += out.empty() ? "" : "/";
        out += name;
    }
    return out;
}

// What a link stored in the ref leads to: a file (its text), a folder, nothing, or a place
// outside the repository.
struct FollowedLink {
    std::optional<ForceIgnoreFile> file; // its path is the one led to
    bool outside = false;
};

// Links lead to links at most this many times; a longer chain leads nowhere, as a loop does.
constexpr int kLinkHops = 8;

GitResult<FollowedLink> follow_stored_link(const RepositorySource& source, std::string_view link,
                                           std::string target, std::span<const ListedFile> listed) {
    std::vector<std::string> roots = {platform::path_text(source.root)};
    if (auto real_root = platform::canonical_path(source.root); real_root) {
        roots.push_back(platform::path_text(*real_root));
    }
    std::string at(link);
    for (int hop = 0; hop < kLinkHops; ++hop) {
        const auto destination = link_destination(at, target, roots);
        if (!destination) {
            return FollowedLink{std::nullopt, true};
        }
        // What the ref keeps there: the listing's answer when it named the path, else one more.
        std::vector<ListedFile> found;
        const auto known = std::ranges::find(listed, *destination, &ListedFile::path);
        if (known != listed.end() && !known->link) {
            found.push_back(*known);
        } else {
            const std::string prefixes[] = {*destination};
            auto entries = list_repository_entries(source, prefixes);
            if (!entries) {
                return std::unexpected(std::move(entries.error()));
            }
            found = std::move(*entries);
        }
        const auto exact = std::ranges::find(found, *destination, &ListedFile::path);
        if (exact == found.end()) {
            if (std::ranges::any_of(found, [&](const ListedFile& file) {
                    return is_below(file.path, *destination);
                })) {
                return FollowedLink{ForceIgnoreFile{*destination, {}, true}, false};
            }
            return FollowedLink{};
        }
        // By its blob: a link's is its target's text.
        ListedFileReader reader(source);
        auto text = reader.read(*exact);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        if (!exact->link) {
            return FollowedLink{ForceIgnoreFile{*destination, std::move(*text)}, false};
        }
        at = *destination;
        target = std::move(*text);
    }
    return FollowedLink{};
}

} // namespace

GitResult<bool> stored_link_leads_nowhere(const RepositorySource& source, std::string_view link,
                                          std::string target) {
    auto followed = follow_stored_link(source, link, std::move(target), {});
    if (!followed) {
        return std::unexpected(std::move(followed.error()));
    }
    return !followed->outside && !followed->file;
}

bool left_out_by_defaults(std::string_view path) {
    // "**/.*", "**/*.dup", "**/package2-descriptor.json", "**/package2-manifest.json": each names
    // one piece of the path, in any folder, letter case not counting (ASCII alone is in them).
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string lower = ascii_lower(path.substr(start, end - start));
        if (lower.starts_with('.') || lower.ends_with(".dup") ||
            lower == "package2-descriptor.json" || lower == "package2-manifest.json") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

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
    std::string out(kForceIgnoreDefaults);
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // The CLI's matcher takes a byte-order mark off each line, not only off the file's first.
        if (line.starts_with(kByteOrderMark)) {
            line.remove_prefix(kByteOrderMark.size());
        }
        for (const std::string& git_line : git_lines_of(pattern_line(line))) {
            out += git_line;
            out += '\n';
        }
        text.remove_prefix(std::min(end + 1, text.size()));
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
    auto session =
        GitSession::start(*runner, repository->folder(), arguments, never, GitSettings::Own);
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
    if (source.ref) {
        auto listed = list_tracked_entries(source, candidates);
        if (!listed) {
            return std::unexpected(std::move(listed.error()));
        }
        return read_listed(source, candidates, *listed);
    }
    ForceIgnore ignore;
    std::optional<fs::path> real_root;
    for (const std::string& candidate : candidates) {
        const auto type = platform::entry_type_below(source.root, candidate);
        if (!type && platform::is_link_on_the_way(type.error())) {
            continue; // in a folder that is a link, below which nothing is listed here
        }
        if (type && *type == platform::EntryType::Folder) {
            ignore.files_.push_back(ForceIgnoreFile{candidate, {}, true});
            continue;
        }
        std::string read_path = candidate;
        if (type && *type == platform::EntryType::Link) {
            // Read through, as the CLI reads it, while it stays inside the repository.
            if (!real_root) {
                auto root = platform::canonical_path(source.root);
                if (!root) {
                    return std::unexpected(io_error(root.error().text()));
                }
                real_root = std::move(*root);
            }
            auto target =
                platform::canonical_path(source.root / platform::path_from_text(candidate));
            if (!target) {
                continue; // leads nowhere: the next file up governs
            }
            const auto names = names_below(*real_root, *target);
            if (!names || names->empty()) {
                ignore.notes_.push_back(outside_link_note(candidate));
                continue;
            }
            const auto kind = platform::kind_following_links(*target);
            if (kind && *kind == platform::FileKind::Directory) {
                ignore.files_.push_back(ForceIgnoreFile{candidate, {}, true});
                continue;
            }
            read_path.clear();
            for (const std::string& name : *names) {
                read_path += read_path.empty() ? "" : "/";
                read_path += name;
            }
        }
        auto text = read_repository_file(source, read_path, RepositoryFileRole::Other);
        if (!text && text.error().kind == GitErrorKind::FileMissing) {
            continue;
        }
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        ignore.files_.push_back(ForceIgnoreFile{candidate, std::move(*text)});
    }
    ForceIgnore sorted(std::move(ignore.files_));
    sorted.notes_ = std::move(ignore.notes_);
    return sorted;
}

GitResult<ForceIgnore> ForceIgnore::read_listed(const RepositorySource& source,
                                                std::span<const std::string> candidates,
                                                std::span<const ListedFile> listed) {
    std::vector<ListedFile> kept; // regular files and links, each at a candidate's path
    std::vector<std::string> folders;
    for (const std::string& candidate : candidates) {
        const auto exact = std::ranges::find(listed, candidate, &ListedFile::path);
        if (exact != listed.end()) {
            kept.push_back(*exact);
        } else if (std::ranges::any_of(listed, [&](const ListedFile& file) {
                       return is_below(file.path, candidate);
                   })) {
            folders.push_back(candidate);
        }
    }
    if (kept.empty() && folders.empty()) {
        return ForceIgnore();
    }
    std::vector<ForceIgnoreFile> files;
    std::vector<std::string> notes;
    for (const std::string& folder : folders) {
        files.push_back(ForceIgnoreFile{folder, {}, true});
    }
    ListedFileReader reader(source);
    reader.expect(kept);
    for (const ListedFile& file : kept) {
        auto text = reader.read(file);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        if (!file.link) {
            files.push_back(ForceIgnoreFile{file.path, std::move(*text)});
            continue;
        }
        auto followed = follow_stored_link(source, file.path, *text, listed);
        if (!followed) {
            return std::unexpected(std::move(followed.error()));
        }
        if (followed->outside) {
            notes.push_back(outside_link_note(file.path));
        } else if (followed->file) {
            followed->file->path = file.path;
            files.push_back(std::move(*followed->file));
        }
    }
    ForceIgnore ignore(std::move(files));
    ignore.notes_ = std::move(notes);
    return ignore;
}

const ForceIgnoreFile* ForceIgnore::file_for(std::string_view path) const {
    // Deepest folder last: the last one that holds the path is the nearest.
    for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
        if (is_below(path, folder_of_file(file->path))) {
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
        if (paths[i] == kProjectFileName) {
            continue;
        }
        // A folder of the name governs what lies below it, and leaves nothing out.
        if (const ForceIgnoreFile* file = file_for(paths[i]); file != nullptr && !file->folder) {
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

std::string outside_link_note(std::string_view path) {
    return fmt::format("The repository's {} is a link that leads outside the repository: it is "
                       "not followed here, so the next .forceignore up applies, while the "
                       "Salesforce CLI would read the file it leads to.",
                       replace_control_characters(decode_utf8_lossy(path)));
}

std::string left_out_write_text(std::string_view path, const ForceIgnoreFile& file) {
    return fmt::format("The project's {} leaves out {}: the Salesforce CLI never reads a file "
                       "there, so the deployment did not write it.",
                       replace_control_characters(decode_utf8_lossy(file.path)),
                       replace_control_characters(decode_utf8_lossy(path)));
}

std::string left_out_review_text(std::string_view path, const ForceIgnoreFile& file) {
    return fmt::format("The project's {} leaves out {}: the Salesforce CLI never reads a file "
                       "there, so a deployment into the branch would not write it.",
                       replace_control_characters(decode_utf8_lossy(file.path)),
                       replace_control_characters(decode_utf8_lossy(path)));
}

} // namespace wrenfold::git
