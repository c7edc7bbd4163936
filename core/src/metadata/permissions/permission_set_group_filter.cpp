/*
 * Reads the member references of a permission set group document and cuts the ones not kept. Both
 * operations walk the same XML event stream and count as members only direct children of the root
 * named permissionSets or mutingPermissionSets. Both read member text through append_member_text,
 * so listing and cutting agree on each name. The strict list tracks depth and root checks and
 * fails on malformed input. The removal records each member's byte span, counted from the text
 * after its leading marks, and hands the spans to cut_blocks with the marks passed back
 * separately; the note then reports the counts the removal gathered.
 */
#include "metadata/permissions/permission_set_group_filter.h"

#include "domain/name_checks.h"
#include "domain/name_list_text.h"
#include "domain/unicode_text.h"
#include "metadata/document_reader.h"
#include "metadata/permissions/filter_support.h"
#include "metadata/permissions/profile_reference_filter.h"
#include "metadata/xml_reader.h"

#include <fmt/format.h>

#include <vector>

namespace wrenfold {
namespace {

using xml::XmlEventKind;

// Gives a tag's member kind by the name MetadataNames gives it. As the tests show, a tag in
// another namespace, such as an o:permissionSets with its own xmlns, matches neither name and gets
// no kind.
std::optional<PermissionSetGroupMemberKind> member_kind(MetadataNames& metadata,
                                                        const xml::XmlEvent& tag) {
    const std::string_view name = metadata.of(tag);
    if (name == "permissionSets")
        return PermissionSetGroupMemberKind::PermissionSets;
    if (name == "mutingPermissionSets")
        return PermissionSetGroupMemberKind::MutingPermissionSets;
    return std::nullopt;
}

// A member's name is read the same way by both operations: character data and CDATA as written
// when they are UTF-8 (nothing otherwise), references decoded, an unknown one refused.
std::expected<void, std::string> append_member_text(const xml::XmlEvent& event,
                                                    std::string& buffer) {
    switch (event.kind) {
    case XmlEventKind::Text:
    case XmlEventKind::CData:
        append_character_data(event.content, buffer);
        return {};
    case XmlEventKind::Reference:
        return decode_entity_reference(event.content, buffer);
    // Other event kinds add nothing; both callers pass only the three kinds above.
    default:
        return {};
    }
}

} // namespace

// depth counts open elements, so depth 1 at a start tag means a direct child of the root. reading
// is true only between a member's start and end tag. A nested element inside a member switches it
// off, so that member then adds no name. Every failure carries group_name.
std::expected<std::set<std::string>, PermissionSetGroupParseError>
list_permission_set_group_members(std::string_view group_name, std::string_view text) {
    const auto fail = [&](std::string message) {
        return std::unexpected(
            PermissionSetGroupParseError{std::string(group_name), std::move(message)});
    };
    xml::XmlReader reader(skip_byte_order_marks(text));
    MetadataNames metadata;
    // Checked for both start and empty-element tags at depth 0, so a root written as one empty
    // element is a whole document with no members.
    const auto is_group_root = [&metadata](const xml::XmlEvent& tag) {
        return metadata.of(tag) == "PermissionSetGroup";
    };
    std::size_t depth = 0;
    bool root_seen = false;
    bool reading = false;
    std::string buffer;
    std::set<std::string> names;
    xml::XmlEvent event;
    while (true) {
        if (!reader.next(event))
            return fail(reader.error().description);
        switch (event.kind) {
        case XmlEventKind::StartTag:
            if (depth == 0) {
                if (!is_group_root(event))
                    return fail("root element must be PermissionSetGroup");
                root_seen = true;
            }
            // The buffer is cleared at every start tag, so only text after the member's own start
            // tag counts.
            reading = depth == 1 && member_kind(metadata, event).has_value();
            buffer.clear();
            ++depth;
            break;
        case XmlEventKind::EmptyElementTag:
            if (depth == 0) {
                if (!is_group_root(event))
                    return fail("root element must be PermissionSetGroup");
                root_seen = true;
            }
            // An empty member such as <permissionSets/> adds no name, and depth stays put because
            // the tag opens nothing.
            reading = false;
            break;
        case XmlEventKind::EndTag:
            if (depth > 0)
                --depth;
            // White-space-only content trims to nothing and is skipped. The set keeps a name used
            // by both kinds once: Sales as permission set and as muting permission set gives one
            // entry.
            if (reading) {
                if (const std::string_view name = trim_white_space(buffer); !name.empty())
                    names.emplace(name);
            }
            reading = false;
            buffer.clear();
            break;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
        case XmlEventKind::Reference:
            if (reading) {
                if (auto appended = append_member_text(event, buffer); !appended)
                    return fail(std::move(appended.error()));
            }
            break;
        case XmlEventKind::DocumentType:
            return fail("doctype is not allowed");
        // Input with no element at all, such as only marks, a declaration or a comment, fails
        // here; an unclosed root leaves depth above zero.
        case XmlEventKind::EndOfInput:
            if (!root_seen)
                return fail("document has no root element");
            if (depth > 0)
                return fail("document is not properly closed");
            return names;
        default:
            break;
        }
    }
}

// Lenient counterpart of the list. It checks no root name, passes over a document type, and stops
// at end of input without checking closure, so a member left open by truncation is never recorded.
// Reader errors and unknown references still fail.
std::expected<PermissionSetGroupFilterResult, std::string>
remove_permission_set_group_members(std::string_view text,
                                    const std::set<std::string>& names_to_keep, bool include_muting,
                                    bool include_namespaced) {
    const std::string_view body = skip_byte_order_marks(text);
    // The marks are split off so the recorded offsets count from the body, which cut_blocks
    // expects, with the marks handed to it separately.
    const std::string_view marks = text.substr(0, text.size() - body.size());
    xml::XmlReader reader(body);
    MetadataNames metadata;
    std::size_t depth = 0;
    std::optional<PermissionSetGroupMember> open;
    std::string buffer;
    std::vector<PermissionSetGroupMember> members;
    bool reading = true;
    while (reading) {
        auto event = reader.next();
        if (!event)
            return std::unexpected(std::move(event.error().description));
        switch (event->kind) {
        case XmlEventKind::StartTag:
            if (depth == 1) {
                if (auto kind = member_kind(metadata, *event)) {
                    open = PermissionSetGroupMember{{}, event->begin, 0, *kind};
                    buffer.clear();
                }
            }
            ++depth;
            break;
        case XmlEventKind::EndTag:
            // depth is decremented only after this check, so 2 here means a direct child of the
            // root is closing. A member whose trimmed name is empty is never recorded and so never
            // cut.
            if (depth == 2 && open) {
                if (const std::string_view name = trim_white_space(buffer); !name.empty()) {
                    open->name = name;
                    open->end = event->end;
                    members.push_back(std::move(*open));
                }
                open.reset();
            }
            if (depth > 0)
                --depth;
            break;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
        case XmlEventKind::Reference:
            if (open) {
                if (auto appended = append_member_text(*event, buffer); !appended)
                    return std::unexpected(std::move(appended.error()));
            }
            break;
        case XmlEventKind::EndOfInput:
            reading = false;
            break;
        default:
            break;
        }
    }

    PermissionSetGroupFilterResult result;
    std::set<std::string_view> distinct;
    std::vector<BlockSpan> cuts;
    for (const auto& member : members) {
        distinct.insert(member.name);
        // A member stays when any of the three holds: with include_muting false every muting
        // reference stays, and with include_namespaced false a prefixed name such as pkg__Packaged
        // stays. Otherwise it stays only on an exact match in names_to_keep.
        const bool stays = (member.kind == PermissionSetGroupMemberKind::MutingPermissionSets &&
                            !include_muting) ||
                           names_to_keep.contains(member.name) ||
                           (!include_namespaced && has_namespace_prefix(member.name));
        if (!stays) {
            result.removed.insert(member.name);
            cuts.push_back(BlockSpan{member.start, member.end});
        }
    }
    // The views point into members, which no longer changes, so they stay valid. A name used by
    // both kinds counts once.
    result.total_members = distinct.size();
    result.text = cut_blocks(marks, body, cuts);
    return result;
}

std::optional<std::string>
permission_set_group_member_note(const PermissionSetGroupFilterResult& result) {
    if (result.removed.empty())
        return std::nullopt;
    const std::size_t left_out = result.removed.size();
    // Clamped at zero, so a hand-built result with 2 removed of 1 reports 0 kept instead of
    // wrapping around.
    const std::size_t kept = result.total_members > left_out ? result.total_members - left_out : 0;
    return fmt::format("Kept {} of {} permission sets in this group; {} left out: {}.", kept,
                       result.total_members, left_out, join_names_with_more(result.removed));
}

} // namespace wrenfold
