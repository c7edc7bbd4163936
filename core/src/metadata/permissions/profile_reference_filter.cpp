/*
 * Finds the reference blocks of a permissions document: direct children of the root listed in
 * kReferenceSections. Each names one referenced item, and a layout assignment may also name a
 * record type. The blocks are used three ways: copied out with their spans, gathered into sets by
 * kind, or cut when one of their references is in a set to cut, with counts kept for a note. All
 * three rely on scan_reference_blocks, whose names are views into the document or into a deque of
 * decoded strings that must live until they are copied. The file also reads the top-level custom
 * flag, reads a context definition's first releaseVersion with its content span, and replaces that
 * version with a target's when the source is newer.
 */
#include "metadata/permissions/profile_reference_filter.h"

#include "domain/unicode_text.h"
#include "metadata/document_reader.h"
#include "metadata/merging/text_splice.h"
#include "metadata/permissions/filter_support.h"
#include "metadata/xml_reader.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <set>

namespace wrenfold {
namespace {

using xml::XmlEventKind;

// ASCII-only case folding: only A to Z are lowered, so lower_word must itself be lowercase; TRUE
// and True both match true.
bool matches_lowercase_word(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_word[i])
            return false;
    }
    return true;
}

} // namespace

namespace {

constexpr std::string_view kBadReferenceBlock =
    "a block does not carry exactly one non-empty reference";

using ReferenceKind = PermissionReferenceKind;

// Each entry holds the block element, the tag holding its reference, that reference's kind, and an
// optional second tag and kind. Only layoutAssignments has a second one. tabVisibilities and
// tabSettings both yield Tab references.
constexpr ProfileReferenceSection kReferenceSections[] = {
    {"fieldPermissions", "field", ReferenceKind::Field, {}, std::nullopt},
    {"objectPermissions", "object", ReferenceKind::Object, {}, std::nullopt},
    {"classAccesses", "apexClass", ReferenceKind::ApexClass, {}, std::nullopt},
    {"pageAccesses", "apexPage", ReferenceKind::ApexPage, {}, std::nullopt},
    {"tabVisibilities", "tab", ReferenceKind::Tab, {}, std::nullopt},
    {"tabSettings", "tab", ReferenceKind::Tab, {}, std::nullopt},
    {"recordTypeVisibilities", "recordType", ReferenceKind::RecordType, {}, std::nullopt},
    {"layoutAssignments", "layout", ReferenceKind::Layout, "recordType", ReferenceKind::RecordType},
    {"applicationVisibilities", "application", ReferenceKind::Application, {}, std::nullopt},
    {"customPermissions", "name", ReferenceKind::CustomPermission, {}, std::nullopt},
    {"flowAccesses", "flow", ReferenceKind::Flow, {}, std::nullopt},
    {"customMetadataTypeAccesses", "name", ReferenceKind::CustomMetadataType, {}, std::nullopt},
    {"customSettingAccesses", "name", ReferenceKind::CustomSetting, {}, std::nullopt},
};

// Size of the per-kind arrays in filter_profile_references, which index by the kind's numeric
// value. The table uses twelve distinct kinds, and any kind reaching those arrays must convert to
// an index below this.
constexpr std::size_t kKindCount = 12;

// A reference as the scan sees it: the name is a view into the document when the reference
// child holds one plain piece of text (nearly always), else into the scan's own storage.
struct ReferenceView {
    ReferenceKind kind = ReferenceKind::Field;
    std::string_view name;
};

// start is the offset of the block's start tag and end is just past its end tag. count says how
// many of the two reference slots are filled.
struct BlockView {
    std::size_t start = 0;
    std::size_t end = 0;
    std::array<ReferenceView, 2> references{};
    std::size_t count = 0;
};

// One pass over the blocks of a text without leading marks. Names it had to decode live in
// `decoded`, which must outlive the views.
std::expected<std::vector<BlockView>, std::string>
scan_reference_blocks(std::string_view text, std::deque<std::string>& decoded) {
    // primary and secondary count reference children by tag, so a block with two field children
    // can be refused at its end tag. empty_name records whether any reference trimmed to nothing.
    struct OpenBlock {
        const ProfileReferenceSection* section = nullptr;
        BlockView view;
        std::size_t primary = 0;   // references of the section's own tag
        std::size_t secondary = 0; // references of its second tag
        bool empty_name = false;
    };
    MetadataScan scan(text);
    std::optional<OpenBlock> block;
    // The reference child being read: its tag (primary or second) and the text so far. A single
    // plain piece stays a view; anything more is decoded into `buffer`.
    enum class Reading : std::uint8_t { Nothing, Primary, Second };
    Reading reading = Reading::Nothing;
    std::size_t pieces = 0;
    bool plain = false;
    std::string_view first_piece;
    std::string buffer;
    std::vector<BlockView> blocks;

    // Called before a second piece is added. If the only piece so far was kept as a view, it is
    // copied into the buffer first. If nothing was read yet, the buffer is just cleared. After
    // this, the name is always taken from the buffer.
    const auto switch_to_buffer = [&] {
        if (pieces == 1 && plain) {
            buffer.clear();
            append_character_data(first_piece, buffer);
        } else if (pieces == 0) {
            buffer.clear();
        }
        plain = false;
        ++pieces;
    };
    while (scan.next()) {
        const xml::XmlEvent& event = scan.event();
        switch (event.kind) {
        case XmlEventKind::StartTag:
            // level 1 is a direct child of the root. A known section element opens a block that
            // records where its start tag begins; an empty name matches no section.
            if (scan.level() == 1) {
                const std::string_view name = scan.name();
                if (!name.empty()) {
                    if (const auto* section = find_profile_reference_section(name)) {
                        block = OpenBlock{};
                        block->section = section;
                        block->view.start = event.begin;
                    }
                }
            } else if (scan.level() == 2 && block) {
                const std::string_view name = scan.name();
                if (!name.empty()) {
                    // Most sections have an empty second tag, and an empty name is skipped above,
                    // so only layoutAssignments can reach Second. Any other child leaves reading
                    // as Nothing.
                    if (name == block->section->reference_tag) {
                        reading = Reading::Primary;
                    } else if (name == block->section->second_reference_tag) {
                        reading = Reading::Second;
                    }
                    pieces = 0;
                    plain = false;
                }
            }
            break;
        case XmlEventKind::EmptyElementTag:
            // A self-closed section element has no reference, and a self-closed reference tag has
            // an empty one; both make the block invalid at once.
            if (scan.level() == 1) {
                const std::string_view name = scan.name();
                if (!name.empty() && find_profile_reference_section(name))
                    return std::unexpected(std::string(kBadReferenceBlock));
            } else if (scan.level() == 2 && block) {
                const std::string_view name = scan.name();
                if (!name.empty() && (name == block->section->reference_tag ||
                                      name == block->section->second_reference_tag)) {
                    return std::unexpected(std::string(kBadReferenceBlock));
                }
            }
            break;
        case XmlEventKind::Text:
            // The first text piece is only remembered as a view; copying starts only if a second
            // piece, CDATA or a reference follows.
            if (reading != Reading::Nothing) {
                if (pieces == 0) {
                    first_piece = event.content;
                    plain = true;
                    pieces = 1;
                } else {
                    switch_to_buffer();
                    append_character_data(event.content, buffer);
                }
            }
            break;
        case XmlEventKind::CData:
            if (reading != Reading::Nothing) {
                switch_to_buffer();
                append_cdata_lossy(event.content, buffer);
            }
            break;
        case XmlEventKind::Reference:
            if (reading != Reading::Nothing) {
                switch_to_buffer();
                if (auto ok = decode_entity_reference(event.content, buffer); !ok)
                    return std::unexpected(std::move(ok.error()));
            }
            break;
        case XmlEventKind::EndTag:
            // Closing a reference child. A single plain piece becomes a trimmed view into the
            // document, or an empty name if it is not valid UTF-8. Several pieces are trimmed from
            // the buffer. No text at all also gives an empty name.
            if (scan.level() == 2 && block && reading != Reading::Nothing) {
                std::string_view name;
                if (pieces == 1 && plain) {
                    if (is_valid_utf8(first_piece))
                        name = trim_white_space(first_piece);
                } else if (pieces > 0) {
                    name = trim_white_space(buffer);
                    if (!name.empty())
                        name = decoded.emplace_back(name);
                }
                const bool primary = reading == Reading::Primary;
                (primary ? block->primary : block->secondary) += 1;
                block->empty_name = block->empty_name || name.empty();
                // At most two references are stored. A block with more has either two primary or
                // two second references and is refused at its end tag anyway.
                if (block->view.count < block->view.references.size()) {
                    block->view.references[block->view.count++] = ReferenceView{
                        primary ? block->section->kind : *block->section->second_kind, name};
                }
                reading = Reading::Nothing;
            } else if (scan.level() == 1 && block) {
                // A valid block has exactly one primary reference, at most one second, and no
                // empty name. For example, a layoutAssignments with a layout and a recordType
                // passes with two references.
                if (block->primary != 1 || block->secondary > 1 || block->empty_name)
                    return std::unexpected(std::string(kBadReferenceBlock));
                block->view.end = event.end;
                blocks.push_back(block->view);
                block.reset();
            }
            break;
        // End of input inside an open block, or with the root still open, counts as a broken
        // document rather than a partial result.
        case XmlEventKind::EndOfInput:
            if (block)
                return std::unexpected(std::string(kBadReferenceBlock));
            if (scan.level() != 0)
                return std::unexpected(
                    std::string("the document ended before its root element was closed"));
            return blocks;
        default:
            break;
        }
    }
    // Reached only when the scan stops before end of input, that is on a parse error.
    return std::unexpected(scan.error());
}

// Leaves the distinct names in byte order and gives their number; sorts only when the list is
// not sorted yet, which in most documents it is.
std::size_t make_distinct(std::vector<std::string_view>& names) {
    // For example {b, a, a} becomes {a, b} and gives 2.
    if (!std::is_sorted(names.begin(), names.end()))
        std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names.size();
}

// Membership in the names of one kind to cut. Documents list blocks sorted by name, so a cursor
// that gallops forward answers each question in a comparison or two; a name out of order starts
// the gallop again from the first name, so no order of questions costs more than a logarithm.
class CutNames {
public:
    // The names come from a std::set, so they are sorted and distinct. The stored views point into
    // that set, which must outlive each later contains call.
    void assign(const std::set<std::string>& names) {
        names_.assign(names.begin(), names.end());
        cursor_ = 0;
        last_ = {};
    }

    bool contains(std::string_view name) {
        if (names_.empty())
            return false;
        // Everything before the cursor sorts before the last name asked. That holds for a later
        // name only if it is not smaller, so a smaller one restarts from 0.
        if (name < last_)
            cursor_ = 0;
        last_ = name;
        // Every name before `low` sorts before `name`.
        std::size_t low = cursor_;
        std::size_t step = 1;
        // Gallops by doubling steps past names smaller than the one asked, then binary searches
        // the last gap. With names a, c, e, g and cursor 0, asking e moves low from 0 to 1 and
        // stops at c's neighbour e. The search of positions 1 to 2 then finds e at 2. Asking f
        // next starts at 2, moves low to 3, finds g at 3 and answers false.
        while (low + step <= names_.size() && names_[low + step - 1] < name) {
            low += step;
            step *= 2;
        }
        const std::size_t high = std::min(low + step, names_.size());
        cursor_ = static_cast<std::size_t>(
            std::lower_bound(names_.begin() + static_cast<std::ptrdiff_t>(low),
                             names_.begin() + static_cast<std::ptrdiff_t>(high), name) -
            names_.begin());
        return cursor_ < names_.size() && names_[cursor_] == name;
    }

private:
    std::vector<std::string_view> names_;
    std::size_t cursor_ = 0;
    std::string_view last_;
};

} // namespace

// Linear search over the thirteen entries; nullptr for any other element name.
const ProfileReferenceSection* find_profile_reference_section(std::string_view local_name) {
    for (const auto& section : kReferenceSections) {
        if (section.element == local_name)
            return &section;
    }
    return nullptr;
}

// The text is scanned as given, with no marks skipped, so offsets count from its first byte. Names
// are copied into owned strings because decoded is gone when this returns.
std::expected<std::vector<ProfileReferenceBlock>, std::string>
read_profile_reference_blocks(std::string_view text) {
    std::deque<std::string> decoded;
    auto views = scan_reference_blocks(text, decoded);
    if (!views)
        return std::unexpected(std::move(views.error()));
    std::vector<ProfileReferenceBlock> blocks;
    blocks.reserve(views->size());
    for (const BlockView& view : *views) {
        ProfileReferenceBlock& block = blocks.emplace_back();
        block.start = view.start;
        block.end = view.end;
        for (std::size_t i = 0; i < view.count; ++i) {
            block.references.push_back(
                PermissionReference{view.references[i].kind, std::string(view.references[i].name)});
        }
    }
    return blocks;
}

// A layout assignment's record type lands in the RecordType set, alongside those from record type
// visibility blocks.
std::expected<PermissionReferenceMap, std::string> list_profile_references(std::string_view text) {
    std::deque<std::string> decoded;
    auto views = scan_reference_blocks(skip_byte_order_marks(text), decoded);
    if (!views)
        return std::unexpected(std::move(views.error()));
    PermissionReferenceMap map;
    for (const BlockView& view : *views) {
        for (std::size_t i = 0; i < view.count; ++i) {
            // Documents list their blocks sorted by name, so the hint nearly always holds.
            auto& names = map[view.references[i].kind];
            names.emplace_hint(names.end(), view.references[i].name);
        }
    }
    return map;
}

std::expected<ProfileReferenceFilterResult, std::string>
filter_profile_references(std::string_view text, const PermissionReferenceMap& references_to_cut) {
    const std::string_view body = skip_byte_order_marks(text);
    const std::string_view marks = text.substr(0, text.size() - body.size());
    std::deque<std::string> decoded;
    auto views = scan_reference_blocks(body, decoded);
    if (!views)
        return std::unexpected(std::move(views.error()));

    // Kinds absent from references_to_cut keep an empty CutNames, which answers false at once.
    std::array<CutNames, kKindCount> to_cut;
    for (const auto& [kind, names] : references_to_cut) {
        to_cut[static_cast<std::size_t>(kind)].assign(names);
    }
    std::array<std::vector<std::string_view>, kKindCount> all;
    std::array<std::vector<std::string_view>, kKindCount> kept;
    std::array<std::vector<std::string_view>, kKindCount> hits;
    std::vector<BlockSpan> cuts;
    for (const BlockView& view : *views) {
        // A block is cut when any of its references is in the set for its kind. A layout
        // assignment whose record type is cut goes as a whole, layout included. That layout name
        // then still counts toward all, but toward kept only where it appears in a surviving
        // block.
        bool cut = false;
        for (std::size_t i = 0; i < view.count; ++i) {
            const auto index = static_cast<std::size_t>(view.references[i].kind);
            all[index].push_back(view.references[i].name);
            if (to_cut[index].contains(view.references[i].name)) {
                hits[index].push_back(view.references[i].name);
                cut = true;
            }
        }
        if (cut) {
            cuts.push_back(BlockSpan{view.start, view.end});
        } else {
            for (std::size_t i = 0; i < view.count; ++i) {
                kept[static_cast<std::size_t>(view.references[i].kind)].push_back(
                    view.references[i].name);
            }
        }
    }

    ProfileReferenceFilterResult result;
    for (std::size_t index = 0; index < kKindCount; ++index) {
        // Totals are distinct names per kind, summed. A name kept in one block and cut in another,
        // through a second reference, counts in both totals.
        result.total_references += make_distinct(all[index]);
        result.kept_references += make_distinct(kept[index]);
        make_distinct(hits[index]);
        // Kinds ascend and names within them too: every insertion lands at the end.
        for (const std::string_view name : hits[index]) {
            result.removed.emplace_hint(
                result.removed.end(),
                PermissionReference{static_cast<ReferenceKind>(index), std::string(name)});
        }
    }
    // Offsets are relative to body; cut_blocks gets the marks separately to put them back in
    // front.
    result.text = cut_blocks(marks, body, cuts);
    return result;
}

// Numeric references, starting with #, go straight to the decoder; a named one must be valid UTF-8
// first. The decoder's description becomes the error, such as unknown entity: bogus.
std::expected<void, std::string> decode_entity_reference(std::string_view name, std::string& out) {
    if (!name.starts_with('#') && !is_valid_utf8(name))
        return std::unexpected(std::string("the entity name is not valid UTF-8"));
    if (auto decoded = xml::decode_reference(name, out); !decoded)
        return std::unexpected(std::move(decoded.error().description));
    return {};
}

// Returns the value of a top-level custom element. Its trimmed text must match true or false
// ignoring ASCII case, and otherwise leaves the result unchanged. With several such elements, the
// last recognised one wins. With none, the result is empty. Closure of the document is not
// checked.
std::expected<std::optional<bool>, std::string> scan_profile_document(std::string_view text) {
    MetadataScan scan(skip_byte_order_marks(text));
    bool collecting = false;
    std::string buffer;
    std::optional<bool> custom;
    while (scan.next()) {
        const xml::XmlEvent& event = scan.event();
        switch (event.kind) {
        case XmlEventKind::StartTag:
            if (scan.level() == 1 && scan.name() == "custom") {
                collecting = true;
                buffer.clear();
            }
            break;
        case XmlEventKind::EndTag:
            // The first level-1 end tag after the custom start tag is custom's own, since nested
            // end tags are at level 2.
            if (scan.level() == 1 && collecting) {
                const std::string_view word = trim_white_space(buffer);
                if (matches_lowercase_word(word, "true")) {
                    custom = true;
                } else if (matches_lowercase_word(word, "false")) {
                    custom = false;
                }
                collecting = false;
            }
            break;
        case XmlEventKind::Text:
            if (collecting)
                append_character_data(event.content, buffer);
            break;
        case XmlEventKind::CData:
            if (collecting)
                append_cdata_lossy(event.content, buffer);
            break;
        case XmlEventKind::Reference:
            if (collecting) {
                if (auto decoded = decode_entity_reference(event.content, buffer); !decoded)
                    return std::unexpected(std::move(decoded.error()));
            }
            break;
        case XmlEventKind::EndOfInput:
            return custom;
        default:
            break;
        }
    }
    return std::unexpected(scan.error());
}

// Only the first releaseVersion among the root's children is read. The root must be closed and
// nothing left open at the end. The returned offsets are shifted by the marks' length so they
// index the original text.
std::expected<std::optional<ContextReleaseVersion>, std::string>
read_context_release_version(std::string_view text) {
    const std::string_view body = skip_byte_order_marks(text);
    const std::size_t marks = text.size() - body.size();
    MetadataScan scan(body);
    bool root_closed = false;
    bool collecting = false;
    std::size_t content_start = 0;
    std::string buffer;
    std::optional<ContextReleaseVersion> found;
    while (scan.next()) {
        const xml::XmlEvent& event = scan.event();
        switch (event.kind) {
        case XmlEventKind::StartTag:
            if (scan.level() == 1 && !found && scan.name() == "releaseVersion") {
                collecting = true;
                buffer.clear();
                // The content span runs from the end of the start tag to the start of the end tag,
                // surrounding white space included. In <R><releaseVersion> 1.2
                // </releaseVersion></R>, the span is 19 to 24 and the value is 1.2.
                content_start = event.end;
            }
            break;
        case XmlEventKind::Text:
            // Only literal text directly inside counts: a value hidden in a reference, a CDATA
            // section or a nested element is no version this rewrite may touch.
            if (collecting && scan.level() == 2)
                buffer.append(event.content);
            break;
        case XmlEventKind::EndTag:
            if (scan.level() == 1 && collecting) {
                found = ContextReleaseVersion{std::string(trim_white_space(buffer)),
                                              content_start + marks, event.begin + marks};
                collecting = false;
            } else if (scan.level() == 0) {
                root_closed = true;
            }
            break;
        case XmlEventKind::EndOfInput:
            // A second top-level element left open is as truncated as an unclosed root.
            if (!root_closed || scan.level() != 0) {
                return std::unexpected(
                    std::string("the context definition document has no closing root element"));
            }
            return found;
        default:
            break;
        }
    }
    return std::unexpected(scan.error());
}

// Accepts digit groups joined by single dots, after trimming. An empty group, as in 1..2, .1 or
// 1., any non-digit, or a group above the 64-bit range gives nothing. For example, 10.2 gives {10,
// 2}.
std::optional<DottedVersion> parse_dotted_version(std::string_view text) {
    text = trim_white_space(text);
    if (text.empty())
        return std::nullopt;
    DottedVersion version;
    std::size_t from = 0;
    while (true) {
        const auto dot = text.find('.', from);
        const std::string_view piece =
            text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
        if (piece.empty())
            return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : piece) {
            if (c < '0' || c > '9')
                return std::nullopt;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Checks value * 10 + digit <= max without overflowing, by dividing the limit instead
            // of multiplying the value.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        }
        version.push_back(value);
        if (dot == std::string_view::npos)
            return version;
        from = dot + 1;
    }
}

std::expected<std::optional<ReleaseVersionAlignment>, std::string>
align_release_version_with_target(std::string_view source_text, std::string_view target_version) {
    auto read = read_context_release_version(source_text);
    if (!read)
        return std::unexpected(std::move(read.error()));
    if (!*read)
        return std::nullopt;
    const ContextReleaseVersion& version = **read;
    const auto source = parse_dotted_version(version.value);
    const auto target = parse_dotted_version(target_version);
    if (!source || !target)
        return std::nullopt;
    // Compares part by part with missing parts as zero, so 1.2 equals 1.2.0, and stops at the
    // first difference. For example, 62.0 against 61 is greater.
    std::strong_ordering order = std::strong_ordering::equal;
    for (std::size_t i = 0; i < std::max(source->size(), target->size()) && order == 0; ++i) {
        const std::uint64_t left = i < source->size() ? (*source)[i] : 0;
        const std::uint64_t right = i < target->size() ? (*target)[i] : 0;
        order = left <=> right;
    }
    // Nothing changes unless the source is newer than the target; an equal or older version, or
    // either version unparsable, gives no alignment.
    if (order <= 0)
        return std::nullopt;
    ReleaseVersionAlignment alignment;
    alignment.to = trim_white_space(target_version);
    alignment.from = version.value;
    // The splice replaces the whole content span, so white space around the old value goes too,
    // and the trimmed target stands alone between the tags.
    alignment.text = merging::splice_text(source_text, version.start, version.end, alignment.to);
    return alignment;
}

} // namespace wrenfold
