// An org's records in memory for the tests and benchmarks of the Revenue Cloud record readers:
// installed into a `ScriptedRecordGateway`, it answers the readers' queries of the shape
// "SELECT … FROM {object} [WHERE [Type = 'Bundle' AND ] {field} IN ('…', …) | {field} = '…'] …"
// with the stored rows of the object whose field (dotted for a nested one) holds one of the
// values, compared as the org does, without regard to letter case, in the order they were added
// (or reversed). The SELECT list is not applied.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

class RecordOrg {
public:
    RecordOrg& add(const std::string& object, Json row) {
        rows_[object].push_back(std::move(row));
        return *this;
    }
    // Answers every query with its rows in the opposite order.
    RecordOrg& reversed(bool value) {
        reversed_ = value;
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
                values.insert(to_lower_full(value));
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
                    !values.contains(to_lower_full(value->get<std::string>()))) {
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
};

} // namespace wrenfold::testing
