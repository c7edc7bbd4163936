/*
 * Holds the non-template shared helpers. They cover key membership in a list, matching a name or a
 * path inside its folder, XML escaping, gathering names from pairs, building JSON, and turning a
 * cleaned CLI error into a failure text. Each helper is stateless and works only on its arguments.
 */
#include "domain/shared_operations.h"

#include <algorithm>

#include <fmt/format.h>

#include "domain/redaction.h"
#include "domain/user_data_dir.h"

namespace wrenfold {

// Uses a linear scan with ComponentKey's own equality, so the cost grows with the list length, and
// an empty span always gives false.
bool component_key_in_list(const ComponentKey& key, std::span<const ComponentKey> keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool matches_name_or_prefixed(std::string_view text, std::string_view name) {
    // The '/' check stops a longer sibling name from matching. With name "card", the text
    // "cards/x.js" fails because its fifth byte is 's', not '/'.
    return text == name ||
           (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '/');
}

// Escaping is not idempotent: already-escaped "&amp;" becomes "&amp;amp;", so each text must be
// escaped exactly once.
std::string escape_xml_text(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (const std::string_view entity = xml_entity_of(c); !entity.empty()) {
            escaped += entity;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::set<std::string> names_without_flag(std::span<const std::pair<std::string, bool>> entries) {
    std::set<std::string> names;
    // Duplicate names collapse into one entry, and the set orders them by bytes regardless of the
    // input order.
    for (const auto& [name, flag] : entries) {
        if (!flag) {
            names.insert(name);
        }
    }
    return names;
}

std::vector<std::string> names_in_set(std::span<const std::pair<std::string, std::string>> pairs,
                                      const std::set<std::string>& keys) {
    std::vector<std::string> names;
    for (const auto& [text, key] : pairs) {
        // Matching texts keep their input order and any duplicates; only the key is looked up in
        // the set.
        if (keys.contains(key)) {
            names.push_back(text);
        }
    }
    return names;
}

nlohmann::ordered_json json_text_array(std::span<const std::string> texts) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& text : texts) {
        array.push_back(text);
    }
    return array;
}

void add_json_member(nlohmann::ordered_json& object, std::string_view name,
                     nlohmann::ordered_json value) {
    // On an ordered_json object, operator[] with a name already present overwrites that member in
    // its old position, and a new name is appended at the end.
    object[std::string(name)] = std::move(value);
}

std::string sanitized_error_or_unknown(std::string_view cli_error_text) {
    std::string text = sanitize_cli_error_text(cli_error_text);
    // When cleaning leaves nothing, as happens for empty or whitespace-only input, the fixed
    // "unknown error" text is returned instead of an empty message.
    return text.empty() ? std::string("unknown error") : text;
}

} // namespace wrenfold
