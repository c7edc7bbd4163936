/*
 * Reads the record objects of an ExpressionSetVersion listing into typed rows and fails the whole
 * listing at the first record that lacks a usable field. member_of is a lookup that accepts
 * records that are not objects. read_required_text_field adds the string and blank checks on top
 * of it. Every failure builds the same Operation error, which names the missing member.
 */
#include "protocol/expression_set_versions.h"

#include <fmt/format.h>

#include "domain/unicode_text.h"

namespace wrenfold {

namespace {

AppError missing_member(std::string_view member) {
    return make_app_error(
        ErrorKind::Operation,
        fmt::format("The ExpressionSetVersion listing carries a record without {}.", member));
}

const nlohmann::ordered_json* member_of(const nlohmann::ordered_json& record,
                                        std::string_view member) {
    // A record that is an array or a scalar reads as lacking every member, so it fails on
    // IsActive, the first member checked.
    if (!record.is_object()) {
        return nullptr;
    }
    const auto found = record.find(member);
    return found == record.end() ? nullptr : &*found;
}

} // namespace

std::expected<std::string, AppError> read_required_text_field(const nlohmann::ordered_json& record,
                                                              std::string_view member) {
    const auto* value = member_of(record, member);
    if (value == nullptr || !value->is_string()) {
        return std::unexpected(missing_member(member));
    }
    const auto& text = value->get_ref<const std::string&>();
    // A string of only white space counts as missing, e.g. "   " for Id; the tests show that
    // U+3000 alone is refused as well.
    if (is_blank(text)) {
        return std::unexpected(missing_member(member));
    }
    return text;
}

std::expected<std::vector<ExpressionSetVersionRow>, AppError>
read_expression_set_version_rows(std::span<const nlohmann::ordered_json> records) {
    std::vector<ExpressionSetVersionRow> rows;
    rows.reserve(records.size());
    for (const auto& record : records) {
        const auto* active = member_of(record, "IsActive");
        // IsActive must be a JSON boolean: null, the string "true" and the number 1 are all
        // refused.
        if (active == nullptr || !active->is_boolean()) {
            return std::unexpected(missing_member("IsActive"));
        }
        auto id = read_required_text_field(record, "Id");
        if (!id) {
            return std::unexpected(std::move(id.error()));
        }
        auto api_name = read_required_text_field(record, "ApiName");
        if (!api_name) {
            return std::unexpected(std::move(api_name.error()));
        }
        // Fields are kept as written with no trimming, so a leading space in ApiName survives.
        rows.push_back({std::move(*id), std::move(*api_name), active->get<bool>()});
    }
    return rows;
}

} // namespace wrenfold
