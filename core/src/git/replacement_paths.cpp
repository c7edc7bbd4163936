#include "git/replacement_paths.h"

#include <algorithm>
#include <utility>

#include "domain/unicode_text.h"

namespace wrenfold::git {
namespace {

// Braces multiply the texts a glob stands for; past this many the glob is taken for one that
// names every path rather than matched text by text.
constexpr std::size_t kMostGlobTexts = 64;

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
    if (glob.starts_with('!')) {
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

std::string_view character_at(std::string_view text, std::size_t at) {
    return text.substr(at, std::max<std::size_t>(decode_utf8_at(text, at).length, 1));
}

} // namespace

bool filename_names(std::string_view filename, std::string_view path) {
    filename = without_leading_dot_slashes(filename);
    if (filename.empty() || !path.ends_with(filename)) {
        return false;
    }
    return path.size() == filename.size() || path[path.size() - filename.size() - 1] == '/';
}

ReplacementGlob::ReplacementGlob(std::string_view glob) {
    auto texts = expand_braces(without_leading_dot_slashes(glob));
    if (!texts) {
        names_every_path_ = true;
        return;
    }
    alternatives_.reserve(texts->size());
    for (const std::string& text : *texts) {
        alternatives_.push_back(tokens_of("**/" + text));
    }
}

std::vector<ReplacementGlob::Token> ReplacementGlob::tokens_of(std::string_view pattern) {
    std::vector<Token> tokens;
    std::size_t at = 0;
    while (at < pattern.size()) {
        const bool segment_start = at == 0 || pattern[at - 1] == '/';
        if (segment_start && pattern.substr(at, 2) == "**" &&
            (at + 2 == pattern.size() || pattern[at + 2] == '/')) {
            if (at + 2 == pattern.size()) {
                tokens.push_back({Step::AnyRest, {}});
                break;
            }
            tokens.push_back({Step::SkipOrRun, {}});
            tokens.push_back({Step::RunToSlash, {}});
            at += 3;
            continue;
        }
        if (pattern[at] == '*') {
            // Stars within a segment ("a**b") are one star.
            if (tokens.empty() || tokens.back().step != Step::AnyInName) {
                tokens.push_back({Step::AnyInName, {}});
            }
            ++at;
            continue;
        }
        if (pattern[at] == '?') {
            tokens.push_back({Step::AnyOne, {}});
            ++at;
            continue;
        }
        const std::string_view character = character_at(pattern, at);
        tokens.push_back({Step::Character, std::string(character)});
        at += character.size();
    }
    return tokens;
}

// One pass over the path with the set of tokens reached so far (a token may be reached without
// consuming a character only from an earlier one, so one forward sweep closes the set).
bool ReplacementGlob::run(std::span<const Token> tokens, std::string_view path) {
    const std::size_t count = tokens.size();
    std::vector<char> reached(count + 1, 0);
    std::vector<char> next(count + 1, 0);
    const auto close = [&](std::vector<char>& set) {
        for (std::size_t k = 0; k < count; ++k) {
            if (!set[k]) {
                continue;
            }
            switch (tokens[k].step) {
            case Step::AnyInName:
            case Step::AnyRest:
                set[k + 1] = 1;
                break;
            case Step::SkipOrRun:
                set[k + 1] = 1;
                set[k + 2] = 1;
                break;
            default:
                break;
            }
        }
    };
    reached[0] = 1;
    close(reached);
    for (std::size_t at = 0; at < path.size();) {
        const std::string_view character = character_at(path, at);
        const bool slash = character == "/";
        std::ranges::fill(next, 0);
        bool any = false;
        for (std::size_t k = 0; k < count; ++k) {
            if (!reached[k]) {
                continue;
            }
            const Token& token = tokens[k];
            std::size_t to = count + 1; // none
            std::size_t also = count + 1;
            switch (token.step) {
            case Step::Character:
                to = token.text == character ? k + 1 : to;
                break;
            case Step::AnyOne:
                to = slash ? to : k + 1;
                break;
            case Step::AnyInName:
                to = slash ? to : k;
                break;
            case Step::SkipOrRun:
                break;
            case Step::RunToSlash:
                to = k;
                also = slash ? k + 1 : also;
                break;
            case Step::AnyRest:
                to = k;
                break;
            }
            for (const std::size_t state : {to, also}) {
                if (state <= count) {
                    next[state] = 1;
                    any = true;
                }
            }
        }
        if (!any) {
            return false;
        }
        close(next);
        std::swap(reached, next);
        at += character.size();
    }
    return reached[count] != 0;
}

bool ReplacementGlob::matches(std::string_view path) const {
    return names_every_path_ || std::ranges::any_of(alternatives_, [&](const auto& tokens) {
               return run(tokens, path);
           });
}

ReplacementMatcher::ReplacementMatcher(std::span<const TextReplacement> entries) {
    entries_.reserve(entries.size());
    for (const TextReplacement& replacement : entries) {
        Entry entry{replacement, std::nullopt};
        if (replacement.glob) {
            entry.glob.emplace(*replacement.glob);
        }
        entries_.push_back(std::move(entry));
    }
}

bool ReplacementMatcher::changes(std::string_view path, std::string_view text) const {
    return std::ranges::any_of(entries_, [&](const Entry& entry) {
        const TextReplacement& replacement = entry.replacement;
        const bool named = (replacement.filename && filename_names(*replacement.filename, path)) ||
                           (entry.glob && entry.glob->matches(path));
        if (!named) {
            return false;
        }
        return replacement.uses_regex ||
               (replacement.string_to_replace &&
                text.find(*replacement.string_to_replace) != std::string_view::npos);
    });
}

} // namespace wrenfold::git
