#include "apex_tests.h"

#include "domain/unicode_text.h"
#include "model/display_order.h"

#include <algorithm>
#include <re2/re2.h>
#include <unordered_set>

namespace wrenfold {

bool is_apex_test_source(std::string_view source) {
    // RE2's \s is ASCII only; the white space here is Unicode's White_Space set, which is
    // \t \n \v \f \r, U+0085 and the separators (\p{Z}). (?i) folds case the Unicode way.
    static const RE2 pattern(R"((?i)@[\t\n\x0B\f\r\x{85}\p{Z}]*istest)");
    return RE2::PartialMatch(source, pattern);
}

std::vector<TestClassCandidate> collect_selected_test_classes(std::vector<std::string> detected,
                                                              std::vector<std::string> listed) {
    std::vector<TestClassCandidate> result;
    std::unordered_set<std::string> seen;
    const auto add = [&](std::string& name, bool from_org) {
        std::string key = to_lower_full(name);
        if (key.find("test") == std::string::npos)
            return;
        if (!seen.insert(std::move(key)).second)
            return;
        result.push_back(TestClassCandidate{std::move(name), from_org, !from_org});
    };
    for (auto& name : detected)
        add(name, false);
    for (auto& name : listed)
        add(name, true);
    std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        return compare_text_lowercase(a.name, b.name);
    });
    return result;
}

} // namespace wrenfold
