// The Salesforce CLI's ".forceignore" matcher, decided in-process: each line rewritten into a
// JavaScript regular expression exactly as the CLI's gitignore library rewrites it, then matched
// as JavaScript matches it (case-insensitive, over UTF-16 units), in time linear in the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::git {

// `bytes` as Node decodes a file or a name: UTF-8, each ill-formed subpart one U+FFFD.
std::u16string utf16_as_node_decodes(std::string_view bytes);

// The regular expression's source the library makes of one pattern line (after its "!" is taken
// off); exposed for the tests.
std::u16string ignore_regex_source(std::u16string_view pattern);

class IgnoreRules {
public:
    IgnoreRules();
    ~IgnoreRules();
    IgnoreRules(IgnoreRules&&) noexcept;
    IgnoreRules& operator=(IgnoreRules&&) noexcept;

    // The rules of `text` given to the library in one `add` call (lines split at "\n" or
    // "\r\n"). A line whose expression JavaScript would refuse is passed over here, and named in
    // `uncompilable`.
    static IgnoreRules compile(std::string_view text);

    // The lines (as written, UTF-8) JavaScript cannot compile: the library's caller then leaves
    // nothing out at all.
    const std::vector<std::string>& uncompilable() const;
    // The lines (as written, UTF-8) that nest more groups than this matcher follows
    // (`kMaxGroupDepth`), which JavaScript reads: passed over here alone.
    const std::vector<std::string>& too_deep() const;
    // Groups one inside another a line may open; the matcher's recursion follows them.
    static constexpr std::size_t kMaxGroupDepth = 2000;

    // Whether `path` ("/"-separated, relative to the file's folder, bytes as git lists them) is
    // left out, as the library's `ignores` decides: each folder on its way first, outermost
    // first, as "folder/"; a folder left out decides for all below it. Folder verdicts are kept
    // for later questions; safe to ask from several threads.
    bool ignores(std::string_view path) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

} // namespace wrenfold::git
