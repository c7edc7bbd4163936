/*
 * Reads the direct `userPermissions` children of a metadata document's root as name-and-offset
 * blocks, lists their names, and cuts the blocks whose names are asked for.
 * `read_user_permission_blocks` walks the scanner's events once and tracks at most one open block,
 * plus whether a `name` child is being read. The block's offsets let `filter_user_permissions`
 * give the cut spans to `cut_blocks`. Byte order marks are stepped over before reading and handed
 * back unchanged so that they stay in the output.
 */
#include "metadata/permissions/user_permission_filter.h"

#include "domain/unicode_text.h"
#include "metadata/document_reader.h"
#include "metadata/permissions/filter_support.h"
#include "metadata/permissions/profile_reference_filter.h"
#include "metadata/xml_reader.h"

#include <optional>

namespace wrenfold {
namespace {

using xml::XmlEventKind;

// Every structural refusal (empty-element block or name, no name, two names, blank name, input
// ending inside a block) returns this one text.
constexpr std::string_view kBadUserPermissionBlock =
    "a <userPermissions> block does not carry exactly one non-empty <name>";

std::unexpected<std::string> bad_block() {
    return std::unexpected(std::string(kBadUserPermissionBlock));
}

} // namespace

std::expected<std::vector<UserPermissionBlock>, std::string>
read_user_permission_blocks(std::string_view text) {
    // `start` is the offset of the block's `<`, `names` counts the closed `name` children, and
    // `name` holds the last one's trimmed text.
    struct OpenBlock {
        std::size_t start = 0;
        std::size_t names = 0;
        std::string name;
    };
    MetadataScan scan(text);
    std::optional<OpenBlock> block;
    // This is set only while a `name` child of an open block is open, so text elsewhere is never
    // collected.
    bool reading_name = false;
    std::string buffer;
    std::vector<UserPermissionBlock> blocks;
    while (scan.next()) {
        const xml::XmlEvent& event = scan.event();
        switch (event.kind) {
        case XmlEventKind::StartTag:
            // Level 1 is a direct child of the root and level 2 a child of such a block; deeper
            // `name` elements, as in `<extra><name>`, are never read.
            if (scan.level() == 1 && scan.name() == "userPermissions") {
                block = OpenBlock{event.begin, 0, {}};
            } else if (scan.level() == 2 && block && scan.name() == "name") {
                reading_name = true;
                buffer.clear();
            }
            break;
        case XmlEventKind::EmptyElementTag:
            // A self-closed block or name carries no name text, so it is refused rather than
            // skipped.
            if ((scan.level() == 1 && scan.name() == "userPermissions") ||
                (scan.level() == 2 && block && scan.name() == "name")) {
                return bad_block();
            }
            break;
        case XmlEventKind::Text:
            if (reading_name)
                append_character_data(event.content, buffer);
            break;
        case XmlEventKind::CData:
            if (reading_name)
                append_cdata_lossy(event.content, buffer);
            break;
        case XmlEventKind::Reference: {
            // Decoded wherever it stands: an unknown entity anywhere refuses the document.
            std::string scratch;
            // Outside a name the decoded character goes to `scratch` and is dropped; only the
            // check for an unknown entity matters there.
            if (auto decoded =
                    decode_entity_reference(event.content, reading_name ? buffer : scratch);
                !decoded) {
                return std::unexpected(std::move(decoded.error()));
            }
            break;
        }
        case XmlEventKind::EndTag:
            // `reading_name` implies an open block, so `block` is never empty here.
            if (scan.level() == 2 && reading_name) {
                ++block->names;
                block->name = trim_white_space(buffer);
                reading_name = false;
            } else if (scan.level() == 1 && block) {
                // Two `name` children give `names` 2 and are refused even if both are non-empty;
                // `<name>   </name>` trims to "" and is refused too.
                if (block->names != 1 || block->name.empty())
                    return bad_block();
                blocks.push_back(
                    UserPermissionBlock{std::move(block->name), block->start, event.end});
                block.reset();
            }
            break;
        case XmlEventKind::EndOfInput:
            // Input that ends inside a block is refused, while an unclosed root with no open block
            // still yields its blocks.
            if (block)
                return bad_block();
            return blocks;
        default:
            break;
        }
    }
    // The loop stops without reaching `EndOfInput` only when the scanner fails, for example on
    // `<a></b>`.
    return std::unexpected(scan.error());
}

std::expected<std::set<std::string>, std::string>
list_user_permission_names(std::string_view text) {
    auto blocks = read_user_permission_blocks(skip_byte_order_marks(text));
    if (!blocks)
        return std::unexpected(std::move(blocks.error()));
    std::set<std::string> names;
    for (auto& block : *blocks) {
        // Duplicate names collapse in the set.
        names.insert(std::move(block.name));
    }
    return names;
}

std::expected<UserPermissionFilterResult, std::string>
filter_user_permissions(std::string_view text, const std::set<std::string>& names_to_cut) {
    const std::string_view body = skip_byte_order_marks(text);
    // These are the leading marks that `body` dropped; a text with none gives an empty prefix.
    const std::string_view marks = text.substr(0, text.size() - body.size());
    auto blocks = read_user_permission_blocks(body);
    if (!blocks)
        return std::unexpected(std::move(blocks.error()));
    UserPermissionFilterResult result;
    // These views point into `blocks`, which outlives the set, so no name is copied just to count
    // it.
    std::set<std::string_view> all_names;
    std::vector<BlockSpan> cuts;
    for (const auto& block : *blocks) {
        all_names.insert(block.name);
        // The comparison is exact: "apienabled" is not cut by "ApiEnabled", and names to cut that
        // match no block never reach `removed`.
        if (names_to_cut.contains(block.name)) {
            result.removed.insert(block.name);
            cuts.push_back(BlockSpan{block.start, block.end});
        }
    }
    result.total_names = all_names.size();
    result.text = cut_blocks(marks, body, cuts);
    return result;
}

} // namespace wrenfold
