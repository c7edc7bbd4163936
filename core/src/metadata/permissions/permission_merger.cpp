/*
 * Merges selected grants from a source profile or permission set into a target and rewrites the
 * target's text. The target is split into parts: an event list plus an entry list whose entries
 * point at event ranges. An index over the entries, built on the first write, finds the one
 * existing entry for a subject key and the last entry of each kind. A changed grant either
 * re-points a matched entry at newly appended events or is inserted after the last entry of its
 * kind, else before the first later section in Metadata API order, else at the end. The parts are
 * serialized only when some merged grant differs from the target.
 */
#include "metadata/permissions/permission_merger.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "abort.h"
#include "domain/shared_operations.h"
#include "domain/unicode_text.h"
#include "metadata/document_reader.h"
#include "model/permission_subjects.h"

namespace wrenfold {
namespace {

using xml::XmlEventKind;
using Id = PermissionEntryList::Id;

// The order of the root's children in the Metadata API, one list per document kind: a new entry
// of a kind the document lacks goes before the first element of a kind that follows it here.
constexpr std::array<std::string_view, 23> kProfileOrder = {
    "applicationVisibilities",
    "categoryGroupVisibilities",
    "classAccesses",
    "custom",
    "customMetadataTypeAccesses",
    "customPermissions",
    "customSettingAccesses",
    "description",
    "externalDataSourceAccesses",
    "fieldLevelSecurities",
    "fieldPermissions",
    "flowAccesses",
    "layoutAssignments",
    "loginFlows",
    "loginHours",
    "loginIpRanges",
    "objectPermissions",
    "pageAccesses",
    "profileActionOverrides",
    "recordTypeVisibilities",
    "tabVisibilities",
    "userLicense",
    "userPermissions",
};
constexpr std::array<std::string_view, 17> kPermissionSetOrder = {
    "applicationVisibilities",
    "classAccesses",
    "customMetadataTypeAccesses",
    "customPermissions",
    "customSettingAccesses",
    "description",
    "externalDataSourceAccesses",
    "fieldPermissions",
    "flowAccesses",
    "hasActivationRequired",
    "label",
    "license",
    "objectPermissions",
    "pageAccesses",
    "recordTypeVisibilities",
    "tabSettings",
    "userPermissions",
};

// The names that follow `element` in the root's order pool; empty when the root is neither kind
// or the element is not in its list.
std::span<const std::string_view> names_after(std::string_view root_name,
                                              std::string_view element) {
    // An unrecognized root leaves the pool empty, so the find hits end and the result is empty;
    // for a permission set and fieldPermissions the result runs from flowAccesses to
    // userPermissions, the element itself excluded.
    std::span<const std::string_view> pool;
    if (root_name == "Profile") {
        pool = kProfileOrder;
    } else if (root_name == "PermissionSet") {
        pool = kPermissionSetOrder;
    }
    const auto found = std::ranges::find(pool, element);
    if (found == pool.end()) {
        return {};
    }
    return {found + 1, pool.end()};
}

std::string_view flag_word(std::uint8_t value) {
    return value != 0 ? "true" : "false";
}

// A tag's content is its name followed by any attributes, so the name ends at the first white
// space; a prefix before the first colon is dropped, so x:visible and visible both give visible.
std::string_view tag_local_name(std::string_view content) {
    const std::string_view qualified = content.substr(0, content.find_first_of(" \t\r\n"));
    const auto colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// The decoded, trimmed text of the entry's first direct child named `name`; none without one.
std::optional<std::string> direct_child_text(std::span<const PermissionXmlEvent> events,
                                             std::string_view name) {
    // Depth counts open tags: the entry's own start tag takes it to 1, so a start tag met at depth
    // 1 is a direct child.
    std::size_t depth = 0;
    bool collecting = false;
    std::string text;
    for (const PermissionXmlEvent& event : events) {
        switch (event.kind) {
        case XmlEventKind::StartTag:
            // Once collecting, later matches are ignored, so only the first such child counts;
            // text of its grandchildren is gathered along with it.
            if (depth == 1 && !collecting && tag_local_name(event.content) == name) {
                collecting = true;
            }
            ++depth;
            break;
        case XmlEventKind::EmptyElementTag:
            if (depth == 1 && !collecting && tag_local_name(event.content) == name) {
                // A self-closing child exists but has no text, so it yields an empty string rather
                // than none.
                return std::string();
            }
            break;
        case XmlEventKind::EndTag:
            if (depth > 0) {
                --depth;
            }
            // Depth falling back to 1 means the child's own end tag was reached; a child left
            // unclosed yields none.
            if (collecting && depth == 1) {
                return std::string(trim_white_space(text));
            }
            break;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
            if (collecting) {
                text += event.content;
            }
            break;
        case XmlEventKind::Reference:
            if (collecting) {
                std::string decoded;
                if (xml::decode_reference(event.content, decoded)) {
                    text += decoded;
                }
            }
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

// Appends `made` to the parts' events and returns the range an entry points at.
std::pair<std::uint32_t, std::uint32_t> append_events(PermissionDocumentParts& parts,
                                                      std::vector<PermissionXmlEvent> made) {
    // Keeps every event index below the list's end sentinel, so the indexes fit the 32-bit fields
    // and never equal kEnd; the returned pair is a first index and a count, not an end.
    check_invariant(parts.events.size() + made.size() < PermissionEntryList::kEnd,
                    "too many permission document events");
    const auto first = static_cast<std::uint32_t>(parts.events.size());
    parts.events.insert(parts.events.end(), made.begin(), made.end());
    return {first, static_cast<std::uint32_t>(made.size())};
}

} // namespace

// Each kind maps to its alternative's default value; ApexClass and ApexPage share EnabledAccess,
// and a value outside the listed kinds aborts.
PermissionGrant no_access_grant(PermissionSubjectKind kind) {
    switch (kind) {
    case PermissionSubjectKind::Field:
        return FieldAccess{};
    case PermissionSubjectKind::Object:
        return ObjectAccess{};
    case PermissionSubjectKind::ApexClass:
    case PermissionSubjectKind::ApexPage:
        return EnabledAccess{};
    case PermissionSubjectKind::Tab:
        return TabVisibility{};
    case PermissionSubjectKind::RecordType:
        return RecordTypeVisibility{};
    }
    abort_invariant("unknown permission subject kind");
}

bool is_empty_grant(const PermissionGrant& grant) {
    return std::visit(
        [](const auto& g) {
            using Grant = std::decay_t<decltype(g)>;
            // A grant is empty when it equals the default of its own alternative, the same value
            // no_access_grant gives for its kind.
            return g == Grant{};
        },
        grant);
}

std::size_t PermissionEntryIndex::KeyHash::operator()(const Key& key) const {
    // Shifting the kind before the xor makes equal texts under different kinds hash differently.
    return std::hash<std::string_view>{}(key.text) ^ (static_cast<std::size_t>(key.kind) << 1);
}

PermissionEntryIndex::PermissionEntryIndex(const PermissionDocumentParts& parts)
    : by_kind_(permission_merge_keys().size()) {
    by_key_.reserve(parts.entries.size());
    for (auto it = parts.entries.begin(); it != parts.entries.end(); ++it) {
        // Entries without a key row stay out of both maps; entries with a row but no key are
        // listed by kind yet can never be a unique match.
        if (it->key_row == nullptr) {
            continue;
        }
        const PermissionSubjectKind kind = it->key_row->subject_kind;
        by_kind_[static_cast<std::size_t>(kind)].push_back(it.id());
        if (it->key) {
            add_key(Key{kind, *it->key}, it.id());
        }
    }
}

void PermissionEntryIndex::add_key(const Key& key, Id id) {
    if (const auto repeated = repeated_.find(key); repeated != repeated_.end()) {
        repeated->second.push_back(id);
        return;
    }
    const auto [slot, inserted] = by_key_.try_emplace(key, id);
    // A second id for a key moves it from by_key_ to repeated_, so unique_match never returns it
    // again: ids 4 then 9 leave by_key_ without the key and repeated_ holding {4, 9}, and a later
    // 12 just appends.
    if (!inserted) {
        repeated_[key] = {slot->second, id};
        by_key_.erase(slot);
    }
}

std::optional<PermissionEntryIndex::Id>
PermissionEntryIndex::unique_match(PermissionSubjectKind kind, std::string_view key) const {
    const auto found = by_key_.find(Key{kind, key});
    if (found == by_key_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<PermissionEntryIndex::Id>
PermissionEntryIndex::last_of_kind(PermissionSubjectKind kind) const {
    const std::vector<Id>& ids = by_kind_[static_cast<std::size_t>(kind)];
    if (ids.empty()) {
        return std::nullopt;
    }
    // The constructor fills each list in document order and add appends new entries, so the back
    // is the entry placed last of that kind.
    return ids.back();
}

void PermissionEntryIndex::add(PermissionSubjectKind kind, std::string_view key, Id id) {
    // Keeps the index current after an insertion, so the next new entry of this kind goes after
    // this one.
    by_kind_[static_cast<std::size_t>(kind)].push_back(id);
    add_key(Key{kind, key}, id);
}

// Children are chosen per grant alternative with the key child placed among them, e.g. a field
// grant of editable 0, readable 1 gives editable false, the key, then readable true; record type
// entries put the carried children first. Each child sits on its own line at the given indentation
// plus four spaces, and an empty value gets a start and end tag with no text between.
std::vector<PermissionXmlEvent>
build_permission_entry(PermissionDocumentParts& parts, const PermissionMergeKey& row,
                       PermissionContainerKind kind, std::string_view indentation,
                       std::string_view key_text, const PermissionGrant& grant,
                       std::span<const CarriedPermissionChild> carried) {
    // (child name, value) in the fixed order of the grant's kind.
    std::vector<std::pair<std::string_view, std::string>> children;
    std::visit(
        [&](const auto& g) {
            using Grant = std::decay_t<decltype(g)>;
            const auto add = [&](std::string_view name, std::string_view value) {
                children.emplace_back(name, std::string(value));
            };
            if constexpr (std::is_same_v<Grant, FieldAccess>) {
                add("editable", flag_word(g.editable));
                add(row.key_child, key_text);
                add("readable", flag_word(g.readable));
            } else if constexpr (std::is_same_v<Grant, ObjectAccess>) {
                add("allowCreate", flag_word(g.allow_create));
                add("allowDelete", flag_word(g.allow_delete));
                add("allowEdit", flag_word(g.allow_edit));
                add("allowRead", flag_word(g.allow_read));
                add("modifyAllRecords", flag_word(g.modify_all_records));
                add(row.key_child, key_text);
                add("viewAllFields", flag_word(g.view_all_fields));
                add("viewAllRecords", flag_word(g.view_all_records));
            } else if constexpr (std::is_same_v<Grant, EnabledAccess>) {
                add(row.key_child, key_text);
                add("enabled", flag_word(g.enabled));
            } else if constexpr (std::is_same_v<Grant, TabVisibility>) {
                add(row.key_child, key_text);
                add("visibility", tab_visibility_word(kind, g.visibility));
            } else {
                for (const auto& [name, value] : carried) {
                    add(name, value);
                }
                add(row.key_child, key_text);
                add("visible", flag_word(g.visible));
            }
        },
        grant);

    // Every piece's content goes into one kept text; the events view slices of it.
    const std::string_view element = row.section_for(kind);
    // Pieces record offsets rather than views because text still grows and may reallocate; views
    // are taken only after the text is kept in the parts, so they stay valid.
    std::string text;
    std::vector<std::tuple<XmlEventKind, std::size_t, std::size_t>> pieces;
    const auto piece = [&](XmlEventKind event_kind, std::string_view content) {
        pieces.emplace_back(event_kind, text.size(), content.size());
        text += content;
    };
    const std::string child_break = fmt::format("{}{}    ", parts.line_end, indentation);
    piece(XmlEventKind::StartTag, element);
    for (const auto& [name, value] : children) {
        piece(XmlEventKind::Text, child_break);
        piece(XmlEventKind::StartTag, name);
        if (!value.empty()) {
            piece(XmlEventKind::Text, escape_xml_text(value));
        }
        piece(XmlEventKind::EndTag, name);
    }
    piece(XmlEventKind::Text, fmt::format("{}{}", parts.line_end, indentation));
    piece(XmlEventKind::EndTag, element);

    const std::string_view kept = parts.keep(std::move(text));
    std::vector<PermissionXmlEvent> events;
    events.reserve(pieces.size());
    for (const auto& [event_kind, offset, size] : pieces) {
        events.push_back(PermissionXmlEvent{event_kind, event_kind != XmlEventKind::Text,
                                            kept.substr(offset, size)});
    }
    return events;
}

// Writes one merged grant into the parts: a uniquely matched entry is re-pointed at new events,
// otherwise a new entry is inserted with a line break before it and the index learns of it.
EntryPlacement order_permission_entries(PermissionDocumentParts& parts, PermissionEntryIndex& index,
                                        const PermissionSubject& subject,
                                        const PermissionGrant& grant) {
    const PermissionMergeKey& row = permission_merge_key_for(subject.kind);
    const std::string_view element = row.section_for(parts.kind);
    const std::string key_text = permission_subject_key(subject);
    const std::optional<Id> match = index.unique_match(subject.kind, key_text);

    std::vector<CarriedPermissionChild> carried;
    // Children are carried only for a matched record type entry, so a new record type entry gets
    // no default children.
    if (subject.kind == PermissionSubjectKind::RecordType && match) {
        const auto events = entry_events(parts, parts.entries[*match]);
        for (const std::string_view name : {"default", "personAccountDefault"}) {
            if (auto text = direct_child_text(events, name)) {
                carried.emplace_back(name, std::move(*text));
            }
        }
        const auto* visibility = std::get_if<RecordTypeVisibility>(&grant);
        const bool hides = visibility != nullptr && visibility->visible == 0;
        // The target's default record type (or its default for person accounts) is never
        // hidden: the org would refuse the document, or lose its default.
        if (hides && std::ranges::any_of(carried, [](const CarriedPermissionChild& child) {
                // Any carried value other than the exact text false counts as a default, so true
                // or an empty value both block hiding.
                return child.second != "false";
            })) {
            return EntryPlacement::Kept;
        }
    }

    // A grant taken away is written as the no-access entry, never by dropping the entry: a
    // deployed profile or permission set leaves the access of entries it lacks as it was.
    if (is_empty_grant(grant) && !match) {
        return EntryPlacement::Changed;
    }

    auto made =
        build_permission_entry(parts, row, parts.kind, parts.indentation, key_text, grant, carried);
    const auto [first, count] = append_events(parts, std::move(made));

    if (match) {
        PermissionEntry& entry = parts.entries[*match];
        // Clearing raw and re-pointing the range makes the entry serialize from the new events;
        // its key row, key and index slots stay as they were.
        entry.raw = {};
        entry.first_event = first;
        entry.event_count = count;
        entry.kind = XmlEventKind::StartTag;
        entry.name = element;
        return EntryPlacement::Changed; // its key is the key text already
    }

    Id position = PermissionEntryList::kEnd;
    if (const std::optional<Id> last = index.last_of_kind(subject.kind)) {
        // Inserting before the next entry puts the new one right after the last entry of its kind.
        position = parts.entries.next(*last);
    } else if (const auto later = names_after(parts.root_name, element); !later.empty()) {
        for (auto it = parts.entries.begin(); it != parts.entries.end(); ++it) {
            if (it->is_element && it->in_metadata_namespace &&
                std::ranges::find(later, it->name) != later.end()) {
                position = it.id();
                break;
            }
        }
    }

    const std::string_view line_break =
        parts.keep(fmt::format("{}{}", parts.line_end, parts.indentation));
    const auto [break_first, break_count] =
        append_events(parts, {PermissionXmlEvent{XmlEventKind::Text, false, line_break}});
    PermissionEntry line_break_entry;
    line_break_entry.first_event = break_first;
    line_break_entry.event_count = break_count;
    // Both inserts go before the same position, so the line break lands just ahead of the new
    // entry.
    parts.entries.insert_before(position, std::move(line_break_entry));
    PermissionEntry added;
    added.first_event = first;
    added.event_count = count;
    added.kind = XmlEventKind::StartTag;
    added.is_element = true;
    added.name = element;
    added.in_metadata_namespace = true;
    added.key_row = &row;
    // The key is kept in the parts because the index stores views and key_text dies when this call
    // returns.
    added.key = parts.keep(key_text);
    const std::string_view kept_key = *added.key;
    index.add(subject.kind, kept_key, parts.entries.insert_before(position, std::move(added)));
    return EntryPlacement::Changed;
}

std::expected<PermissionMergeOutcome, PermissionTransferError>
merge_permission_document(const PermissionDocument& source, const PermissionDocument& target,
                          const PermissionSelection& selection, FlsMode mode) {
    if (mode == FlsMode::None) {
        return std::unexpected(PermissionTransferError::no_transfer_mode());
    }
    if (source.key != target.key) {
        return std::unexpected(PermissionTransferError::identity_mismatch());
    }
    auto parts = split_permission_document(target);
    if (!parts) {
        return std::unexpected(std::move(parts.error()));
    }
    // The index is built on the first write only, from the parts as split, so a merge that changes
    // nothing never builds it.
    std::optional<PermissionEntryIndex> index;
    const auto place = [&](const PermissionSubject& subject, const PermissionGrant& grant) {
        if (!index) {
            index.emplace(*parts);
        }
        return order_permission_entries(*parts, *index, subject, grant);
    };
    const auto grant_of = [](const PermissionDocument& document, const PermissionSubject& subject) {
        const auto found = document.grants.find(subject);
        // A subject the document lacks counts as the no-access grant of its kind.
        return found == document.grants.end() ? no_access_grant(subject.kind) : found->second;
    };

    PermissionMergeOutcome outcome;
    for (const auto& [field_key, definition] : selection.fields) {
        check_invariant(definition.object_name == field_key.object_api_name &&
                            definition.field_name == field_key.field_api_name,
                        "A selected field's definition must carry the names of its key");
        PermissionSubject subject =
            PermissionSubject::field(field_key.object_api_name, field_key.field_api_name);
        if (definition.required) {
            outcome.skipped_required_fields.insert(std::move(subject));
            continue;
        }
        auto source_grant = std::get<FieldAccess>(grant_of(source, subject));
        if (definition.formula) {
            // The formula cut comes before the editable rule, so a formula field with source
            // editable 1, readable 0 ends as editable 0, readable 0 instead of gaining read
            // access.
            source_grant.editable = 0; // a formula field is never editable
        }
        if (source_grant.editable != 0) {
            // Editing implies reading: source editable 1, readable 0 becomes readable 1 before the
            // merge.
            source_grant.readable = 1;
        }
        const PermissionGrant target_grant = grant_of(target, subject);
        PermissionGrant merged = merge_grants(mode, source_grant, target_grant);
        outcome.merged_grants.insert_or_assign(subject, merged);
        if (merged == target_grant) {
            outcome.unchanged_subjects.insert(std::move(subject));
        } else {
            // A field subject is never a record type, so placement cannot return Kept here and its
            // result is not needed.
            place(subject, merged);
        }
    }

    for (const PermissionSubject& subject : selection.subjects) {
        // A tab visibility word the reader did not recognize holds the subject with that word; the
        // source is checked first, so its word wins when both have one.
        if (const auto word = source.unrecognized_tab_visibilities.find(subject);
            word != source.unrecognized_tab_visibilities.end()) {
            outcome.held_subjects.insert_or_assign(subject, word->second);
            continue;
        }
        if (const auto word = target.unrecognized_tab_visibilities.find(subject);
            word != target.unrecognized_tab_visibilities.end()) {
            outcome.held_subjects.insert_or_assign(subject, word->second);
            continue;
        }
        const PermissionGrant target_grant = grant_of(target, subject);
        PermissionGrant merged = merge_grants(mode, grant_of(source, subject), target_grant);
        if (merged == target_grant) {
            outcome.merged_grants.insert_or_assign(subject, std::move(merged));
            outcome.unchanged_subjects.insert(subject);
        } else if (place(subject, merged) == EntryPlacement::Changed) {
            outcome.merged_grants.insert_or_assign(subject, std::move(merged));
        } else {
            // A grant refused by placement, only a record type hide that would lose a default, is
            // held with no word and left out of merged_grants.
            outcome.held_subjects.insert_or_assign(subject, std::nullopt);
        }
    }

    // When every merged grant matched the target nothing is serialized and the outcome carries no
    // document.
    const bool changed = std::ranges::any_of(outcome.merged_grants, [&](const auto& merged) {
        return !outcome.unchanged_subjects.contains(merged.first);
    });
    if (!changed) {
        return outcome;
    }
    auto text = serialize_permission_document(*parts);
    if (!text) {
        return std::unexpected(PermissionTransferError::message(std::move(text.error())));
    }
    outcome.document = MergedPermissionDocument{
        .key = target.key, .text = std::move(*text), .merged_grants = outcome.merged_grants};
    return outcome;
}

} // namespace wrenfold
