// The key of one field of an object as two separate API names, for code that must tell a field
// apart from its object without splitting a "{object}.{field}" text again (the deploy's
// tracking-only fields), and its diagnostic text.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace wrenfold {

struct FieldKey {
    std::string object_api_name;
    std::string field_api_name;

    friend bool operator==(const FieldKey&, const FieldKey&) = default;
    friend std::strong_ordering operator<=>(const FieldKey&, const FieldKey&) = default;
};

// `FieldKey { object_api_name: "Account", field_api_name: "Rating__c" }`. The names are quoted
// with quotes, backslashes and control characters escaped and ill-formed UTF-8 replaced, so an
// odd name can neither break the line it is written into nor pose as another member.
std::string debug_text(const FieldKey& key);

} // namespace wrenfold
