// Small operations of the core model that many subsystems share: membership tests over keys, name
// lookups, XML text escaping, and the steps that gather names and rows for the deploy, dependency
// and permission code.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/component_key_hash.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {

// Whether the list holds a key of the same type (payload included) and the same name bytes.
bool component_key_in_list(const ComponentKey& key, std::span<const ComponentKey> keys);

// True when `text` is `name` or a path inside that name's folder ("{name}/…").
bool matches_name_or_prefixed(std::string_view text, std::string_view name);

// The text stored under `name`, or a copy of the name when there is none.
template <class Map> std::string mapped_name_or_self(const Map& names, const std::string& name) {
    const auto found = names.find(name);
    return found == names.end() ? name : std::string(found->second);
}

// Whether `name` is in the set held for `key` in the map chosen by `flag`.
template <class Map, class Key>
bool is_selected_in_map(const std::map<bool, Map>& maps, bool flag, const Key& key,
                        const std::string& name) {
    const auto chosen = maps.find(flag);
    if (chosen == maps.end()) {
        return false;
    }
    const auto names = chosen->second.find(key);
    return names != chosen->second.end() && names->second.contains(name);
}

// The entity that stands for ", &, ', < or > in XML text; empty for every other byte. A constant
// expression, so that writers may build their byte tables from it at compile time.
constexpr std::string_view xml_entity_of(char c) {
    switch (c) {
    case '"':
        return "&quot;";
    case '&':
        return "&amp;";
    case '\'':
        return "&apos;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return {};
    }
}

// The text with ", &, ', < and > replaced by their entities; every other byte copied.
std::string escape_xml_text(std::string_view text);

// A CLI error text cleaned for a failure message, or "unknown error" when nothing is left.
std::string sanitized_error_or_unknown(std::string_view cli_error_text);

// The names whose flag is clear, as an ordered set.
std::set<std::string> names_without_flag(std::span<const std::pair<std::string, bool>> entries);

// The first text of each (text, key) pair whose key is in `keys`, in input order.
std::vector<std::string> names_in_set(std::span<const std::pair<std::string, std::string>> pairs,
                                      const std::set<std::string>& keys);

// Moves one text member out of each record; the records are freed with the input.
template <class Record>
std::vector<std::string> collect_texts(std::vector<Record>&& records, std::string Record::*member) {
    std::vector<std::string> texts;
    texts.reserve(records.size());
    for (auto& record : records) {
        texts.push_back(std::move(record.*member));
    }
    std::vector<Record>().swap(records);
    return texts;
}

// Inserts every row under its `key`, replacing an earlier row of the same key.
template <class Row>
void index_rows_by_key(std::vector<Row>&& rows,
                       std::unordered_map<ComponentKey, Row, ComponentKeyHash>& index) {
    for (auto& row : rows) {
        ComponentKey key;
        if constexpr (requires { row.key(); }) {
            key = row.key();
        } else {
            key = row.key;
        }
        index.insert_or_assign(std::move(key), std::move(row));
    }
}

// A JSON array of the texts, in order.
nlohmann::ordered_json json_text_array(std::span<const std::string> texts);

// A JSON array with one element per item, in order.
template <class Item, class ToJson>
nlohmann::ordered_json json_array_of(std::span<const Item> items, ToJson&& to_json) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        array.push_back(to_json(item));
    }
    return array;
}

// Adds one member at the end of an object under construction; members keep insertion order.
void add_json_member(nlohmann::ordered_json& object, std::string_view name,
                     nlohmann::ordered_json value);

} // namespace wrenfold
