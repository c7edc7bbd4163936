#include "git/ignore_rules.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "git/ignore_rules/backtracker.h"
#include "git/ignore_rules/js_pattern.h"
#include "git/ignore_rules/js_text.h"
#include "git/ignore_rules/literal_index.h"
#include "git/ignore_rules/state_machine.h"

namespace wrenfold::git {

// Named, not anonymous: the compiled rules of a public class hold these types.
namespace ignore_rules_detail {

// Folder verdicts kept for one file; beyond this they are asked again.
constexpr std::size_t kMaxKeptFolders = std::size_t{1} << 17;

struct Rule {
    std::uint32_t start = 0; // first instruction
    std::uint32_t end = 0;   // past its last
    bool negative = false;
    // An expression with back-references, matched by backtracking as JavaScript matches it
    // (no instructions then).
    std::shared_ptr<const Node> backtracked;
    std::uint32_t groups = 0;
};

bool check_pattern(std::u16string_view pattern) {
    if (pattern.empty() || std::ranges::all_of(pattern, is_js_white_space)) {
        return false;
    }
    // /(?:[^\\]|^)\\$/
    if (pattern.back() == '\\' && (pattern.size() == 1 || pattern[pattern.size() - 2] != '\\')) {
        return false;
    }
    return pattern.front() != '#';
}

} // namespace ignore_rules_detail

// The folders' verdicts by their units, found by a view of them.
struct UnitsHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view units) const {
        return std::hash<std::u16string_view>{}(units);
    }
};

struct IgnoreRules::Compiled {
    ignore_rules_detail::SetTable sets;
    std::vector<ignore_rules_detail::Inst> code;
    std::vector<ignore_rules_detail::Rule> rules;
    std::vector<std::string> uncompilable;
    std::vector<std::string> too_deep;
    ignore_rules_detail::LiteralIndex index;

    mutable std::mutex mutex;
    mutable std::unordered_map<std::u16string, bool, UnitsHash, std::equal_to<>> folders;

    // Whether the last rule that matches `path` (its units as written, and as compared by) is
    // not a negation; `found`: where the index's literals occur in it or in a path it begins.
    bool test_one(std::u16string_view path, std::u16string_view canonical,
                  std::span<const ignore_rules_detail::LiteralIndex::Occurrence> found) const;
};

bool IgnoreRules::Compiled::test_one(
    std::u16string_view path, std::u16string_view canonical,
    std::span<const ignore_rules_detail::LiteralIndex::Occurrence> found) const {
    using namespace ignore_rules_detail;
    const Machine machine{code, sets.sets, path, canonical};
    // The last rule that matches decides (the library skips only rules that would not change
    // its verdict).
    for (const std::uint32_t index : this->index.candidates(found, path.size())) {
        const Rule& rule = rules[index];
        const bool matches =
            rule.backtracked
                ? backtrack_search(sets.sets, path, canonical, *rule.backtracked, rule.groups)
                : machine.run(rule.start, rule.end, 0, code[rule.start].op == Op::Begin);
        if (matches) {
            return !rule.negative;
        }
    }
    return false;
}

IgnoreRules::IgnoreRules() : compiled_(std::make_unique<Compiled>()) {}
IgnoreRules::~IgnoreRules() = default;
IgnoreRules::IgnoreRules(IgnoreRules&&) noexcept = default;
IgnoreRules& IgnoreRules::operator=(IgnoreRules&&) noexcept = default;

IgnoreRules IgnoreRules::compile(std::string_view text) {
    using namespace ignore_rules_detail;
    IgnoreRules out;
    Compiled& compiled = *out.compiled_;
    const std::u16string all = utf16_as_node_decodes(text);
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(u'\n', start);
        if (end == std::u16string::npos) {
            end = all.size();
        }
        std::u16string_view line(all.data() + start, end - start);
        if (end < all.size() && line.ends_with(u'\r')) {
            line.remove_suffix(1);
        }
        start = end + 1;
        if (!check_pattern(line)) {
            continue;
        }
        std::u16string_view pattern = line;
        Rule rule;
        if (pattern.starts_with(u'!')) {
            rule.negative = true;
            pattern.remove_prefix(1);
        }
        std::u16string unescaped(pattern);
        if (unescaped.starts_with(u"\\!") || unescaped.starts_with(u"\\#")) {
            unescaped.erase(0, 1);
        }
        const std::u16string source = ignore_regex_source(unescaped);
        auto parsed = parse_js_pattern(source, compiled.sets);
        if (!parsed) {
            (parsed.error() == PatternRefusal::TooDeep ? compiled.too_deep : compiled.uncompilable)
                .push_back(to_utf8(line));
            continue;
        }
        Node& root = parsed->root;
        const std::size_t code_start = compiled.code.size();
        if (parsed->backreference ||
            !emit_program(root, compiled.code, code_start + kMaxRuleInstructions)) {
            // Back-references, or counted repeats too many to write out: matched by backtracking.
            compiled.code.resize(code_start);
            rule.groups = parsed->groups;
            rule.backtracked = std::make_shared<const Node>(std::move(root));
        } else {
            compiled.code.push_back({Op::Match, false, 0, 0});
            rule.start = static_cast<std::uint32_t>(code_start);
            rule.end = static_cast<std::uint32_t>(compiled.code.size());
        }
        compiled.index.add(rule.backtracked ? *rule.backtracked : root);
        compiled.rules.push_back(std::move(rule));
    }
    compiled.index.build();
    return out;
}

const std::vector<std::string>& IgnoreRules::uncompilable() const {
    return compiled_->uncompilable;
}

const std::vector<std::string>& IgnoreRules::too_deep() const { return compiled_->too_deep; }

bool IgnoreRules::ignores(std::string_view path) const {
    using namespace ignore_rules_detail;
    const Compiled& compiled = *compiled_;
    const std::u16string units = utf16_as_node_decodes(path);
    std::u16string canonical(units);
    const auto& table = canonical_table();
    for (char16_t& c : canonical) {
        c = table[c];
    }
    // One pass finds the literals for the path and every folder on its way.
    const std::vector<LiteralIndex::Occurrence> found = compiled.index.occurrences(canonical);
    std::size_t slash = units.find(u'/');
    while (slash != std::u16string::npos) {
        const std::u16string_view folder = std::u16string_view(units).substr(0, slash + 1);
        bool left_out = false;
        {
            const std::lock_guard lock(compiled.mutex);
            const auto kept = compiled.folders.find(folder);
            if (kept != compiled.folders.end()) {
                left_out = kept->second;
            } else {
                left_out = compiled.test_one(
                    folder, std::u16string_view(canonical).substr(0, slash + 1), found);
                if (compiled.folders.size() >= kMaxKeptFolders) {
                    compiled.folders.clear();
                }
                compiled.folders.emplace(folder, left_out);
            }
        }
        if (left_out) {
            return true;
        }
        slash = units.find(u'/', slash + 1);
    }
    return compiled.test_one(units, canonical, found);
}

} // namespace wrenfold::git
