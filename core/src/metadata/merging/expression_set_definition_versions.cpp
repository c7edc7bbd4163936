/*
 * Reads and edits expression set metadata by byte span: a direct child of a version document, such
 * as status or expressionSetDefinition, and the top-level versions blocks of a definition
 * document. Every reader goes through one event walk that checks the root and reports each tag and
 * text piece with its depth. Each recorded offset is shifted past the leading U+FEFF marks, so it
 * indexes the whole text. The editing calls check first that the text can be cut on character
 * boundaries, then collect block or status spans and apply all their edits in one splice.
 */
#include "metadata/merging/expression_set_definition_versions.h"

#include "metadata/document_reader.h"
#include "metadata/merging/span_reading.h"
#include "metadata/merging/text_splice.h"

#include <fmt/format.h>

namespace wrenfold::merging {
namespace {

using xml::XmlEvent;
using xml::XmlEventKind;

// The root each kind of document must have: version documents for read_element, definition
// documents for read_version_blocks.
constexpr std::string_view version_root = "ExpressionSetDefinitionVersion";
constexpr std::string_view definition_root = "ExpressionSetDefinition";

// Names the root found when it is in the metadata namespace; otherwise says only that it lies
// outside it.
std::string root_fault(const XmlEvent& tag, std::string_view expected) {
    const std::string found = in_metadata_namespace(tag)
                                  ? xml::printable_name(tag.local_name())
                                  : std::string("outside the metadata namespace");
    return fmt::format("the root element is `{}`, not `{}`", found, expected);
}

// One pass over `body` that checks every top-level element against `root_name` and hands each
// start, empty-element and end tag and each text piece to `visit` with its depth: for a start or
// empty-element tag the number of elements open before it, for an end tag the depth of the
// element it closes, for text the number of open elements.
template <class Visit>
std::optional<std::string> read_versions_document(std::string_view body, std::string_view root_name,
                                                  Visit&& visit) {
    xml::XmlReader reader(body);
    std::size_t depth = 0;
    bool root_closed = false;
    xml::XmlEvent event;
    while (true) {
        if (auto fault = read_event(reader, event))
            return fault;
        switch (event.kind) {
        case XmlEventKind::StartTag:
        case XmlEventKind::EmptyElementTag:
            if (depth == 0 && !is_metadata_element(event, root_name))
                return root_fault(event, root_name);
            visit(event, depth);
            if (event.kind == XmlEventKind::StartTag)
                ++depth;
            break;
        case XmlEventKind::EndTag:
            --depth; // the reader refuses an end tag without an open element
            if (depth == 0)
                root_closed = true;
            visit(event, depth);
            break;
        case XmlEventKind::Text:
            visit(event, depth);
            break;
        case XmlEventKind::EndOfInput:
            // A self-closing root leaves depth at zero and never sets root_closed, so it is
            // refused here just as a document with no root is.
            if (!root_closed)
                return std::string("the document has no closing root element");
            return std::nullopt;
        default:
            // CDATA, references, comments, declarations, processing instructions and a document
            // type declaration contribute nothing; no declared entity is ever expanded.
            break;
        }
    }
}

// A text piece as text; a piece that is not UTF-8 contributes nothing. References come as their
// own events, so a piece holds none.
void append_piece(std::string& out, std::string_view raw) {
    out += decode_text_or_empty(raw);
}

// Captures the first direct child of the root with the given metadata name. Its text joins the
// text pieces lying directly in it, without CDATA or the text of nested children. Its span runs
// from just past the start tag to the end tag's first byte, so for <status>Active</status> it
// covers exactly Active. A self-closing child is never captured.
std::expected<std::optional<ElementText>, std::string> read_element(std::string_view text,
                                                                    std::string_view element) {
    const std::size_t shift = byte_order_marks_size(text);
    std::optional<ElementText> captured;
    bool capturing = false;
    auto fault = read_versions_document(
        text.substr(shift), version_root, [&](const XmlEvent& event, std::size_t depth) {
            switch (event.kind) {
            case XmlEventKind::StartTag:
                // The !captured test keeps the first match and ignores any later element of the
                // same name.
                if (depth == 1 && !captured && is_metadata_element(event, element)) {
                    captured = ElementText{{}, shift + event.end, 0};
                    capturing = true;
                }
                break;
            case XmlEventKind::Text:
                if (capturing && depth == 2)
                    append_piece(captured->text, event.content);
                break;
            case XmlEventKind::EndTag:
                // Depth 1 on an end tag can only be the captured child closing, since anything
                // nested in it closes deeper.
                if (capturing && depth == 1) {
                    captured->end = shift + event.begin;
                    capturing = false;
                }
                break;
            default:
                break;
            }
        });
    if (fault)
        return std::unexpected(std::move(*fault));
    return captured;
}

// Edits by span need a text whose every cut falls on a character boundary.
std::optional<std::string> editable_fault(std::string_view text) {
    return uneditable_text_fault(text.substr(byte_order_marks_size(text)));
}

} // namespace

std::expected<std::optional<ElementText>, std::string>
read_expression_set_document(std::string_view text, std::string_view element_name) {
    return read_element(text, element_name);
}

// Keeps the text and drops the span; no such child gives an empty optional, not an error.
std::expected<std::optional<std::string>, std::string>
read_expression_set_definition(std::string_view text) {
    auto element = read_element(text, "expressionSetDefinition");
    if (!element)
        return std::unexpected(std::move(element.error()));
    if (!*element)
        return std::optional<std::string>{};
    return std::optional<std::string>{std::move((*element)->text)};
}

std::expected<std::optional<StatusRewrite>, std::string>
deactivate_version_status(std::string_view text) {
    // Checked before reading, so text that cannot be cut fails even when its status would need no
    // change.
    if (auto fault = editable_fault(text))
        return std::unexpected(std::move(*fault));
    auto status = read_element(text, "status");
    if (!status)
        return std::unexpected(std::move(status.error()));
    // Only text exactly equal to Active is rewritten. Padding, another case, or a missing or
    // self-closing status leaves the document alone and returns an empty optional.
    if (!*status || (*status)->text != "Active")
        return std::optional<StatusRewrite>{};
    // Replaces just the status content and returns the old value alongside the new text.
    return StatusRewrite{splice_text(text, (*status)->start, (*status)->end, "Inactive"),
                         std::move((*status)->text)};
}

// A depth-1 versions start tag opens a block that runs from its first byte to just past its end
// tag. Its depth-2 fullName and status children are tracked and their depth-3 text gathered, and
// the first of each wins. The status span covers only the content, so it can be overwritten in
// place. A self-closing versions element opens no block.
std::expected<std::vector<VersionBlock>, std::string> read_version_blocks(std::string_view text) {
    const std::size_t shift = byte_order_marks_size(text);
    std::vector<VersionBlock> blocks;
    std::optional<VersionBlock> block;
    enum class Child { None, FullName, Status } child = Child::None;
    std::string child_text;
    std::size_t child_start = 0;
    auto fault = read_versions_document(
        text.substr(shift), definition_root, [&](const XmlEvent& event, std::size_t depth) {
            switch (event.kind) {
            case XmlEventKind::StartTag:
                if (depth == 1 && is_metadata_element(event, "versions")) {
                    block = VersionBlock{};
                    block->start = shift + event.begin;
                } else if (depth == 2 && block && in_metadata_namespace(event)) {
                    const auto local = event.local_name();
                    // Any other metadata child resets to None, so its text and end tag are
                    // ignored.
                    child = local == "fullName" ? Child::FullName
                            : local == "status" ? Child::Status
                                                : Child::None;
                    child_text.clear();
                    child_start = shift + event.end;
                }
                break;
            case XmlEventKind::Text:
                if (depth == 3 && child != Child::None)
                    append_piece(child_text, event.content);
                break;
            case XmlEventKind::EndTag:
                if (depth == 2 && child != Child::None) {
                    // The !block->name test keeps the first fullName; repeats are read and
                    // dropped, and the same holds for status.
                    if (child == Child::FullName && !block->name) {
                        block->name = std::move(child_text);
                    } else if (child == Child::Status && !block->status) {
                        block->status = std::move(child_text);
                        block->status_start = child_start;
                        block->status_end = shift + event.begin;
                    }
                    child = Child::None;
                } else if (depth == 1 && block) {
                    block->end = shift + event.end;
                    blocks.push_back(std::move(*block));
                    block.reset();
                }
                break;
            default:
                break;
            }
        });
    if (fault)
        return std::unexpected(std::move(*fault));
    return blocks;
}

// Start moves back to its line start only when spaces or tabs alone precede it, while the end
// takes a following CRLF or LF either way. For example, in two spaces, then <a/>, then a line
// feed, the span 2..6 becomes 0..7.
ByteSpan widen_span_to_lines(std::string_view text, std::size_t start, std::size_t end) {
    // Searching from start - 1 excludes start itself; at start 0 there is no earlier byte, so the
    // line begins at 0.
    const auto feed = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
    const std::size_t line_start = feed == std::string_view::npos ? 0 : feed + 1;
    const auto blank = text.substr(line_start, start - line_start);
    if (blank.find_first_not_of(" \t") == std::string_view::npos)
        start = line_start;
    if (text.substr(end).starts_with("\r\n")) {
        end += 2;
    } else if (text.substr(end).starts_with('\n')) {
        end += 1;
    }
    return ByteSpan{start, end};
}

// Removes every versions block along with its blank indent and line end. The names are reported in
// document order, and nameless blocks are counted instead.
std::expected<VersionShell, std::string> strip_nested_versions(std::string_view text) {
    if (auto fault = editable_fault(text))
        return std::unexpected(std::move(*fault));
    auto blocks = read_version_blocks(text);
    if (!blocks)
        return std::unexpected(std::move(blocks.error()));
    VersionShell shell;
    std::vector<SpanEdit> edits;
    edits.reserve(blocks->size());
    for (auto& block : *blocks) {
        const ByteSpan cut = widen_span_to_lines(text, block.start, block.end);
        edits.push_back(SpanEdit{cut.start, cut.end, {}});
        if (block.name) {
            shell.removed.push_back(std::move(*block.name));
        } else {
            ++shell.unnamed;
        }
    }
    shell.text = splice_spans(text, edits);
    return shell;
}

std::expected<VersionDeactivation, std::string>
deactivate_nested_versions(std::string_view text, const std::set<std::string>& active_names) {
    if (auto fault = editable_fault(text))
        return std::unexpected(std::move(*fault));
    auto blocks = read_version_blocks(text);
    if (!blocks)
        return std::unexpected(std::move(blocks.error()));
    VersionDeactivation outcome;
    std::vector<SpanEdit> edits;
    edits.reserve(blocks->size());
    for (auto& block : *blocks) {
        // A block whose fullName is in active_names, matched exactly, is removed with its lines.
        // Every other block stays: its name goes to deactivated, or it is counted as unnamed if it
        // has none. This holds even for a block whose status already reads Inactive or that has no
        // status.
        if (block.name && active_names.contains(*block.name)) {
            const ByteSpan cut = widen_span_to_lines(text, block.start, block.end);
            edits.push_back(SpanEdit{cut.start, cut.end, {}});
            outcome.removed.push_back(std::move(*block.name));
            continue;
        }
        if (block.name) {
            outcome.deactivated.push_back(std::move(*block.name));
        } else {
            ++outcome.unnamed;
        }
        // A status that is not exactly Inactive is overwritten, and a missing one is not added.
        // The edit lies inside its kept block, so it never overlaps a removal, and the edits stay
        // in document order.
        if (block.status && *block.status != "Inactive")
            edits.push_back(SpanEdit{block.status_start, block.status_end, "Inactive"});
    }
    outcome.text = splice_spans(text, edits);
    return outcome;
}

} // namespace wrenfold::merging
