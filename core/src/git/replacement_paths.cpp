#include "git/replacement_paths.h"

#include <algorithm>
#include <utility>

#include "domain/unicode_text.h"
#include "platform/folder_tree.h"
#include "platform/system_path.h"

namespace wrenfold::git {
namespace {

// Braces multiply the texts a glob stands for; past this many the glob is taken for one that
// names every path rather than matched text by text.
constexpr std::size_t kMostGlobTexts = 64;

// The CLI's glob library refuses longer patterns; what the CLI then does is not known here.
constexpr std::size_t kLongestPattern = 64 * 1024;

// Syntax of other globs (classes, groups, escapes) that this matcher does not take.
constexpr std::string_view kOtherGlobSyntax = "[]()\\";

std::string_view without_leading_dot_slashes(std::string_view text) {
    while (text.starts_with("./")) {
        text.remove_prefix(2);
    }
    return text;
}

// The texts the glob stands for with its braces expanded, in order; none for syntax the matcher
// does not take or for too many texts.
std::optional<std::vector<std::string>> expand_braces(std::string_view glob) {
    // After "$" the library leaves a brace as it is.
    if (glob.starts_with('!') || glob.find("${") != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string> texts{std::string()};
    std::size_t at = 0;
    while (at < glob.size()) {
        const std::size_t open = glob.find_first_of("{}", at);
        const std::string_view plain = glob.substr(at, open - at);
        if (plain.find_first_of(kOtherGlobSyntax) != std::string_view::npos) {
            return std::nullopt;
        }
        for (std::string& text : texts) {
            text += plain;
        }
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = glob.find('}', open + 1);
        if (glob[open] == '}' || close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view inside = glob.substr(open + 1, close - open - 1);
        if (inside.find_first_of(kOtherGlobSyntax) != std::string_view::npos ||
            inside.find('{') != std::string_view::npos ||
            inside.find(',') == std::string_view::npos) {
            return std::nullopt;
        }
        const auto choices = static_cast<std::size_t>(std::ranges::count(inside, ',')) + 1;
        if (texts.size() * choices > kMostGlobTexts) {
            return std::nullopt;
        }
        std::vector<std::string> grown;
        grown.reserve(texts.size() * choices);
        for (const std::string& text : texts) {
            std::size_t start = 0;
            for (std::size_t comma = inside.find(','); start <= inside.size();
                 comma = inside.find(',', start)) {
                const std::size_t end = comma == std::string_view::npos ? inside.size() : comma;
                grown.push_back(text + std::string(inside.substr(start, end - start)));
                start = end + 1;
            }
        }
        texts = std::move(grown);
        at = close + 1;
    }
    return texts;
}

// The segments between runs of "/": a leading "/" leaves an empty first segment, a trailing one
// an empty last segment.
std::vector<std::string_view> segments_of(std::string_view text) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        segments.push_back(text.substr(start, slash - start));
        if (slash == std::string_view::npos) {
            break;
        }
        start = text.find_first_not_of('/', slash);
        if (start == std::string_view::npos) {
            segments.emplace_back();
            break;
        }
    }
    return segments;
}

// Valid UTF-8 as UTF-16, the units the CLI's "?" counts.
std::u16string utf16_of(std::string_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const DecodedChar decoded = decode_utf8_at(text, at);
        const char32_t code = decoded.valid ? decoded.code_point : U'\uFFFD';
        if (code >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
        at += std::max<std::size_t>(decoded.length, 1);
    }
    return units;
}

bool is_dot_segment(std::u16string_view segment) {
    return segment.starts_with(u'.');
}

} // namespace

bool filename_names(std::string_view filename, std::string_view path) {
    if (path.ends_with(filename)) {
        return true;
    }
    const std::string_view rest = without_leading_dot_slashes(filename);
    return rest.size() != filename.size() && !rest.empty() && path.ends_with(rest) &&
           (path.size() == rest.size() || path[path.size() - rest.size() - 1] == '/');
}

ReplacementGlob::ReplacementGlob(std::string_view glob) {
    glob = without_leading_dot_slashes(glob);
    auto texts = glob.size() + 3 > kLongestPattern || !is_valid_utf8(glob) ? std::nullopt
                                                                           : expand_braces(glob);
    if (!texts) {
        names_every_path_ = true;
        return;
    }
    alternatives_.reserve(texts->size());
    for (const std::string& text : *texts) {
        alternatives_.push_back(parts_of("**/" + text));
    }
}

std::vector<ReplacementGlob::Part> ReplacementGlob::parts_of(std::string_view pattern) {
    // "x/.." cancels out, unless "x" is "..", "." or "**" itself.
    std::vector<std::string_view> kept;
    for (const std::string_view segment : segments_of(pattern)) {
        if (segment == "**" && !kept.empty() && kept.back() == "**") {
            continue;
        }
        if (segment == ".." && !kept.empty() && kept.back() != ".." && kept.back() != "." &&
            kept.back() != "**") {
            kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }
    if (kept.empty()) {
        kept.emplace_back();
    }
    std::vector<Part> parts;
    parts.reserve(kept.size());
    for (const std::string_view segment : kept) {
        Part part;
        if (segment == "**") {
            part.globstar = true;
            parts.push_back(std::move(part));
            continue;
        }
        part.no_leading_dot = segment.starts_with('*') || segment.starts_with('?');
        part.stars_only = !segment.empty() && segment.find_first_not_of('*') == std::string::npos;
        for (const char16_t unit : utf16_of(segment)) {
            if (unit == u'*') {
                // A run of stars is one star.
                if (part.tokens.empty() || part.tokens.back().step != Step::AnyRun) {
                    part.tokens.push_back({Step::AnyRun, 0});
                }
            } else if (unit == u'?') {
                part.tokens.push_back({Step::AnyOne, 0});
            } else {
                part.tokens.push_back({Step::Unit, unit});
            }
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

// One pass over the segment with the set of tokens reached so far; only "*" is passed without
// consuming a unit, forward, so one sweep closes the set.
bool ReplacementGlob::part_matches(const Part& part, std::u16string_view segment) {
    if ((part.no_leading_dot && is_dot_segment(segment)) || (part.stars_only && segment.empty())) {
        return false;
    }
    const std::span<const Token> tokens = part.tokens;
    const std::size_t count = tokens.size();
    std::vector<char> reached(count + 1, 0);
    std::vector<char> next(count + 1, 0);
    const auto close = [&](std::vector<char>& set) {
        for (std::size_t k = 0; k < count; ++k) {
            if (set[k] && tokens[k].step == Step::AnyRun) {
                set[k + 1] = 1;
            }
        }
    };
    reached[0] = 1;
    close(reached);
    for (const char16_t unit : segment) {
        std::ranges::fill(next, 0);
        bool any = false;
        for (std::size_t k = 0; k < count; ++k) {
            if (!reached[k]) {
                continue;
            }
            const Token& token = tokens[k];
            switch (token.step) {
            case Step::Unit:
                if (token.unit == unit) {
                    next[k + 1] = 1;
                    any = true;
                }
                break;
            case Step::AnyOne:
                next[k + 1] = 1;
                any = true;
                break;
            case Step::AnyRun:
                next[k] = 1;
                any = true;
                break;
            }
        }
        if (!any) {
            return false;
        }
        close(next);
        std::swap(reached, next);
    }
    return reached[count] != 0;
}

// One pass over the path's segments with the set of parts reached so far. "**" in the middle
// takes any number of segments, none beginning with "."; a last "**" takes at least one. State
// `count` is the end of the pattern, `count + 1` a last "**" that has taken a segment.
bool ReplacementGlob::run(std::span<const Part> parts, std::span<const std::u16string> segments) {
    const std::size_t count = parts.size();
    std::vector<char> reached(count + 2, 0);
    std::vector<char> next(count + 2, 0);
    const auto close = [&](std::vector<char>& set) {
        for (std::size_t k = 0; k + 1 < count; ++k) {
            if (set[k] && parts[k].globstar) {
                set[k + 1] = 1;
            }
        }
    };
    reached[0] = 1;
    close(reached);
    for (std::size_t at = 0; at < segments.size(); ++at) {
        const std::u16string& segment = segments[at];
        // A path ending in "/" matches what its folder matches.
        if (at + 1 == segments.size() && segment.empty() && reached[count]) {
            return true;
        }
        std::ranges::fill(next, 0);
        bool any = false;
        const bool dot = is_dot_segment(segment);
        for (std::size_t k = 0; k < count; ++k) {
            if (!reached[k]) {
                continue;
            }
            const Part& part = parts[k];
            if (part.globstar) {
                if (!dot) {
                    next[k + 1 == count ? count + 1 : k] = 1;
                    any = true;
                }
            } else if (part_matches(part, segment)) {
                next[k + 1] = 1;
                any = true;
            }
        }
        if (reached[count + 1] && !dot) {
            next[count + 1] = 1;
            any = true;
        }
        if (!any) {
            return false;
        }
        close(next);
        std::swap(reached, next);
    }
    return reached[count] != 0 || reached[count + 1] != 0;
}

bool ReplacementGlob::matches(std::string_view path) const {
    if (names_every_path_) {
        return true;
    }
    // The CLI reads names that are not UTF-8 with each bad sequence as U+FFFD.
    const std::string lossy = is_valid_utf8(path) ? std::string() : to_utf8_lossy(path);
    std::vector<std::u16string> segments;
    for (const std::string_view segment : segments_of(lossy.empty() ? path : lossy)) {
        segments.push_back(utf16_of(segment));
    }
    return std::ranges::any_of(alternatives_,
                               [&](const auto& parts) { return run(parts, segments); });
}

ReplacementMatcher::ReplacementMatcher(std::span<const TextReplacement> entries) {
    entries_.reserve(entries.size());
    for (const TextReplacement& replacement : entries) {
        Entry entry{replacement, std::nullopt};
        if (replacement.glob) {
            entry.glob.emplace(*replacement.glob);
        }
        // The project file is read with each lone surrogate escape as U+FFFD; the CLI keeps the
        // half, which names a file whose name holds a character outside the BMP. Which one
        // cannot be told here, so the entry names every such file.
        constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
        entry.may_hold_half =
            (replacement.filename && replacement.filename->contains(kReplacementCharacter)) ||
            (replacement.glob && replacement.glob->contains(kReplacementCharacter));
        entries_.push_back(std::move(entry));
    }
}

bool ReplacementMatcher::changes(std::string_view path, std::string_view text) const {
    // The CLI reads names that are not UTF-8 with each bad sequence as U+FFFD.
    const std::string lossy = is_valid_utf8(path) ? std::string() : to_utf8_lossy(path);
    if (!lossy.empty()) {
        path = lossy;
    }
    // Only a character of four UTF-8 bytes has a surrogate pair in the CLI's UTF-16 names.
    const bool outside_bmp =
        std::ranges::any_of(path, [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
    return std::ranges::any_of(entries_, [&](const Entry& entry) {
        const TextReplacement& replacement = entry.replacement;
        if (entry.may_hold_half && outside_bmp) {
            return true;
        }
        const bool named = (replacement.filename && filename_names(*replacement.filename, path)) ||
                           (entry.glob && entry.glob->matches(path));
        if (!named) {
            return false;
        }
        return replacement.uses_regex || !replacement.string_to_replace ||
               text.find(*replacement.string_to_replace) != std::string_view::npos;
    });
}

std::string cli_path_form(std::string_view native_path, PlatformRules rules) {
    std::string path(native_path);
    if (rules == PlatformRules::Windows) {
        std::ranges::replace(path, '\\', '/');
        if (path.starts_with("//?/") && !path.starts_with("//?/UNC/")) {
            path.erase(0, 4);
        }
    }
    while (path.size() > 1 && path.ends_with('/') &&
           !(rules == PlatformRules::Windows && path.size() == 3 && path[1] == ':')) {
        path.pop_back();
    }
    return path;
}

std::vector<std::string> cli_project_folders(const std::filesystem::path& top_level,
                                             const std::filesystem::path& chosen) {
    const std::filesystem::path& root = top_level.empty() ? chosen : top_level;
    const PlatformRules rules = current_platform_rules();
    std::vector<std::string> folders;
    const auto add = [&](const std::filesystem::path& folder) {
        std::string form = cli_path_form(platform::path_text(folder), rules);
        if (std::ranges::find(folders, form) == folders.end()) {
            folders.push_back(std::move(form));
        }
    };
    const auto canonical_root = platform::canonical_path(root);
    if (canonical_root) {
        add(*canonical_root);
    }
    if (root.is_absolute() || folders.empty()) {
        add(root.lexically_normal());
    }
    // The top level as the user reaches it (through a link, say): the chosen folder as given,
    // less as many folders as it lies below the top level.
    if (!chosen.is_absolute() || !canonical_root) {
        return folders;
    }
    const auto canonical_chosen = platform::canonical_path(chosen);
    if (!canonical_chosen) {
        return folders;
    }
    const std::filesystem::path below = canonical_chosen->lexically_relative(*canonical_root);
    if (below.empty() || *below.begin() == "..") {
        return folders;
    }
    std::filesystem::path given = chosen.lexically_normal();
    if (!given.has_filename()) {
        given = given.parent_path();
    }
    for (const std::filesystem::path& part : below) {
        if (part != ".") {
            given = given.parent_path();
        }
    }
    add(given);
    return folders;
}

std::string cli_file_path(std::string_view folder, std::string_view repository_path) {
    std::string path(folder);
    if (!path.ends_with('/')) {
        path += '/';
    }
    path.append(repository_path);
    return path;
}

} // namespace wrenfold::git
