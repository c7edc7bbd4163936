#include "metadata/merging/tracking_merger.h"

#include "metadata/document_reader.h"
#include "metadata/merging/span_reading.h"
#include "metadata/merging/text_splice.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>

namespace wrenfold::merging {
namespace {

using xml::XmlEventKind;

std::string element_text(std::string_view prefix, std::string_view element, bool value) {
    return fmt::format("<{0}{1}>{2}</{0}{1}>", prefix, element, value ? "true" : "false");
}

// The prefix under which the root's own declarations bind the Metadata API namespace, none when
// they bind it to nothing. An unprefixed element written into a root that binds it only to a
// prefix would fall outside it, and the target would drop the tracking value while the merge
// reported success.
std::optional<std::string> metadata_prefix_of(const xml::XmlEvent& root) {
    std::optional<std::string> prefixed;
    xml::AttributeCursor cursor(root);
    while (auto attribute = cursor.next()) {
        std::string uri;
        if (!xml::decode_text(attribute->raw_value, uri) || uri != metadata_api_namespace)
            continue;
        if (attribute->name == "xmlns")
            return std::string();
        if (attribute->name.starts_with("xmlns:") && !prefixed)
            prefixed = fmt::format("{}:", attribute->name.substr(6));
    }
    return prefixed;
}

// One change of the working text: [start, end) replaced by `text`, in which the new element
// begins at `element_offset` and takes `element_size` bytes.
struct TrackedEdit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
    std::size_t element_offset = 0;
    std::size_t element_size = 0;
};

// Where and how one tracking element goes into the working text whose children are `listed`.
TrackedEdit plan_element(std::string_view text, const FieldChildren& listed,
                         const TrackingElement& row, bool value) {
    const auto& children = listed.children;
    const std::string element =
        element_text(listed.element_prefix.value_or(std::string()), row.element, value);
    if (auto same = std::ranges::find(children, row.element, &FieldChild::name);
        same != children.end()) {
        return TrackedEdit{same->start, same->end, element, 0, element.size()};
    }
    const std::string_view line_end =
        text.find("\r\n") != std::string_view::npos ? std::string_view("\r\n") : "\n";
    if (children.empty()) {
        return TrackedEdit{listed.root_close, listed.root_close,
                           fmt::format("{}    {}{}", line_end, element, line_end),
                           line_end.size() + 4, element.size()};
    }
    const auto follower = std::ranges::find_if(children, [&](const FieldChild& child) {
        return std::ranges::find(row.followers, child.name) != row.followers.end();
    });
    if (follower != children.end()) {
        const std::string indent = line_indent(text, follower->start);
        return TrackedEdit{follower->start, follower->start,
                           fmt::format("{}{}{}", element, line_end, indent), 0, element.size()};
    }
    const FieldChild& last = children.back();
    const std::string indent = line_indent(text, last.start);
    return TrackedEdit{last.end, last.end, fmt::format("{}{}{}", line_end, indent, element),
                       line_end.size() + indent.size(), element.size()};
}

// `listed` made to describe the text after `change`, as reading that text again would: the new
// element is a complete element among the root's children and shifts what follows it. It counts
// as a child only when it lies in the Metadata API namespace, that is, when the root binds it.
void follow_change(FieldChildren& listed, const TrackedEdit& change,
                   std::string_view element_name) {
    const auto shift = [&](std::size_t& offset) {
        offset = offset - change.end + change.start + change.text.size();
    };
    auto& children = listed.children;
    std::erase_if(children, [&](const FieldChild& child) {
        return change.end > change.start && child.start == change.start && child.end == change.end;
    });
    for (auto& child : children) {
        if (child.start >= change.end) {
            shift(child.start);
            shift(child.end);
        }
    }
    if (listed.root_close >= change.end)
        shift(listed.root_close);
    if (listed.element_prefix) {
        const std::size_t start = change.start + change.element_offset;
        const auto at = std::ranges::lower_bound(children, start, {}, &FieldChild::start);
        children.insert(at,
                        FieldChild{std::string(element_name), start, start + change.element_size});
    }
}

} // namespace

std::expected<FieldChildren, std::string> list_field_children(std::string_view text) {
    xml::XmlReader reader(text);
    FieldChildren result;
    std::size_t depth = 0;
    bool root_seen = false;
    bool root_closed = false;
    std::optional<std::string> child_name;
    std::size_t child_start = 0;
    xml::XmlEvent event;
    while (true) {
        if (auto fault = read_event(reader, event))
            return std::unexpected(std::move(*fault));
        switch (event.kind) {
        case XmlEventKind::StartTag:
            if (depth == 0 && root_seen) {
                // Flags merged into the first root would be merged again on every merge, the
                // second root's children being read as the field's.
                return std::unexpected(
                    std::string("the field document has more than one root element"));
            }
            if (depth == 0) {
                result.element_prefix = metadata_prefix_of(event);
                root_seen = true;
            } else if (depth == 1) {
                child_name = metadata_local_name(event.ns, event);
                child_start = event.begin;
            }
            ++depth;
            break;
        case XmlEventKind::EndTag:
            if (depth == 2) {
                if (child_name) {
                    result.children.push_back(
                        FieldChild{std::move(*child_name), child_start, event.end});
                }
                child_name.reset();
            } else if (depth == 1) {
                if (!root_closed)
                    result.root_close = event.begin;
                root_closed = true;
            }
            --depth; // the reader refuses an end tag without an open element
            break;
        case XmlEventKind::EmptyElementTag:
            if (depth == 0 && root_seen) {
                return std::unexpected(
                    std::string("the field document has more than one root element"));
            }
            if (depth == 1) {
                if (auto name = metadata_local_name(event.ns, event)) {
                    result.children.push_back(FieldChild{std::move(*name), event.begin, event.end});
                }
            }
            break;
        case XmlEventKind::EndOfInput:
            if (!root_closed) {
                return std::unexpected(
                    std::string("the field document has no closing root element"));
            }
            return result;
        default:
            // Text, CDATA, comments, declarations, processing instructions, a document type
            // declaration and references are passed over; no declared entity is ever expanded.
            break;
        }
    }
}

std::expected<std::string, std::string>
merge_field_tracking(std::string_view target_text, bool track_history, bool track_feed_history) {
    const std::size_t marks = byte_order_marks_size(target_text);
    const std::string_view body = target_text.substr(marks);
    if (auto fault = uneditable_text_fault(body))
        return std::unexpected(std::move(*fault));
    // The document is read once before the changes and once after them; between the two the
    // children are carried along with each change, which is what reading again would find.
    auto listed = list_field_children(body);
    if (!listed)
        return std::unexpected(std::move(listed.error()));
    const bool values[] = {track_feed_history, track_history};
    std::string working;
    std::string_view current = body;
    for (std::size_t i = 0; i < tracking_elements.size(); ++i) {
        const TrackedEdit change = plan_element(current, *listed, tracking_elements[i], values[i]);
        std::string next = splice_text(current, change.start, change.end, change.text);
        follow_change(*listed, change, tracking_elements[i].element);
        working = std::move(next);
        current = working;
    }
    if (auto check = list_field_children(working); !check)
        return std::unexpected(std::move(check.error()));
    if (marks == 0)
        return working;
    return std::string(target_text.substr(0, marks)) + working;
}

} // namespace wrenfold::merging
