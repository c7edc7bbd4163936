// An org's records in memory for the tests and benchmarks of the Revenue Cloud record readers:
// installed into a `ScriptedRecordGateway`, it answers the readers' queries of the shape
// "SELECT … FROM {object} [WHERE [Type = 'Bundle' AND ] {field} IN ('…', …) | {field} = '…'] …"
// with the stored rows of the object whose field (dotted for a nested one) holds one of the
// values, compared as the org does, without regard to letter case, in the order they were added
// (or reversed). The SELECT list is not applied. An org may fold letters our full lower-casing
// keeps apart; `matching(fold_dotted_i_and_sigma)` makes it match that way, and
// `matching(fold_dotted_i_sigma_and_width)` beyond any case folding.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/unicode_text.h"
#include "support/scripted_record_gateway.h"

namespace wrenfold::testing {

// The values of the SOQL string literals in `text`, in order, unescaped.
inline std::vector<std::string> soql_literals(std::string_view text) {
    std::vector<std::string> values;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\'') {
            continue;
        }
        std::string value;
        for (++i; i < text.size() && text[i] != '\''; ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                ++i;
            }
            value += text[i];
        }
        values.push_back(std::move(value));
    }
    return values;
}

// The full lower-case form, with the dotted capital I's "i" and U+0307, the dotless small i and
// the final sigma taken for i, i and sigma.
inline std::string fold_dotted_i_and_sigma(std::string_view text) {
    std::string folded = to_lower_full(text);
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"i\u0307", "i"},
                                   {"\u0131", "i"},
                                   {"\u03c2", "\u03c3"}}) {
        for (auto at = folded.find(from); at != std::string::npos;
             at = folded.find(from, at + to.size())) {
            folded.replace(at, from.size(), to);
        }
    }
    return folded;
}

// `fold_dotted_i_and_sigma`, with the full-width forms of ASCII characters (U+FF01 to U+FF5E)
// taken for those characters: an org that matches more than any case folding does.
inline std::string fold_dotted_i_sigma_and_width(std::string_view text) {
    std::string narrow;
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedChar decoded = decode_utf8_at(text, pos);
        if (decoded.valid && decoded.code_point >= 0xFF01 && decoded.code_point <= 0xFF5E) {
            narrow.push_back(static_cast<char>(decoded.code_point - 0xFEE0));
        } else {
            narrow.append(text.substr(pos, decoded.length));
        }
        pos += decoded.length;
    }
    return fold_dotted_i_and_sigma(narrow);
}

class RecordOrg {
public:
    using Fold = std::string (*)(std::string_view);

    RecordOrg& add(const std::string& object, Json row) {
        rows_[object].push_back(std::move(row));
        return *this;
    }
    // Answers every query with its rows in the opposite order.
    RecordOrg& reversed(bool value) {
        reversed_ = value;
        return *this;
    }
    // Compares the values of a query and the rows' texts by `fold` (`to_lower_full` unless set).
    RecordOrg& matching(Fold fold) {
        fold_ = fold;
        return *this;
    }
    // The rows stored for `object`.
    const std::vector<Json>& rows(const std::string& object) { return rows_[object]; }

    // Answers the queries of `alias` (all aliases when empty) that no exact answer covers.
    void install(ScriptedRecordGateway& gateway, std::string alias = {}) const {
        gateway.handle([this, alias](std::string_view asked, std::string_view soql)
                           -> std::optional<RecordGatewayResult<std::vector<Json>>> {
            if (!alias.empty() && asked != alias) {
                return std::nullopt;
            }
            return answer(soql);
        });
    }

    std::vector<Json> answer(std::string_view soql) const {
        const auto from = soql.find(" FROM ") + 6;
        const std::string object(soql.substr(from, soql.find(' ', from) - from));
        const auto found = rows_.find(object);
        std::vector<Json> rows;
        if (found == rows_.end()) {
            return rows;
        }
        const auto where = soql.find(" WHERE ", from);
        std::string_view condition =
            where == std::string_view::npos ? std::string_view() : soql.substr(where + 7);
        bool bundles_only = false;
        if (condition.starts_with("Type = 'Bundle' AND ")) {
            bundles_only = true;
            condition.remove_prefix(20);
        }
        if (condition.starts_with("UsageType = ")) {
            condition = {};
        }
        std::string field;
        std::set<std::string> values;
        if (!condition.empty()) {
            field = std::string(condition.substr(0, condition.find(' ')));
            const auto close = condition.find(" IN (") != std::string_view::npos
                                   ? condition.rfind(')')
                                   : condition.size();
            for (const std::string& value : soql_literals(condition.substr(0, close))) {
                values.insert(fold_(value));
            }
        }
        for (const Json& row : found->second) {
            if (bundles_only && row.value("Type", "") != "Bundle") {
                continue;
            }
            if (!field.empty()) {
                const Json* value = &row;
                for (std::string_view part = field; !part.empty();) {
                    const auto dot = part.find('.');
                    const std::string key(part.substr(0, dot));
                    value = value->is_object() && value->contains(key) ? &(*value)[key] : nullptr;
                    if (value == nullptr) {
                        break;
                    }
                    part =
                        dot == std::string_view::npos ? std::string_view() : part.substr(dot + 1);
                }
                if (value == nullptr || !value->is_string() ||
                    !values.contains(fold_(value->get<std::string>()))) {
                    continue;
                }
            }
            rows.push_back(row);
        }
        if (reversed_) {
            std::reverse(rows.begin(), rows.end());
        }
        return rows;
    }

private:
    std::map<std::string, std::vector<Json>> rows_;
    bool reversed_ = false;
    Fold fold_ = &to_lower_full;
};

} // namespace wrenfold::testing
