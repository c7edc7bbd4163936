#include "metadata/merging/container_child_reader.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "domain/unicode_text.h"
#include "metadata/merging/span_reading.h"
#include "metadata/merging/text_splice.h"
#include "metadata/utf8_text.h"
#include "metadata/xml_reader.h"

namespace wrenfold::merging {
namespace {

using xml::XmlEventKind;

FieldReadError invalid_child_document(const std::filesystem::path& path, std::string detail) {
    return invalid_document_error(path, std::move(detail));
}

// The bytes must be UTF-8 before they become part of a key or a tag.
std::optional<FieldReadError> check_text(std::string_view bytes,
                                         const std::filesystem::path& path) {
    if (const auto fault = check_utf8(bytes)) {
        return invalid_child_document(path, fault->description());
    }
    return std::nullopt;
}

std::string write_document(std::string_view root_name, std::size_t count, auto child_at) {
    std::string text =
        fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{} xmlns=\"{}\">\n", root_name,
                    metadata_api_namespace);
    for (std::size_t i = 0; i < count; ++i) {
        text += "    ";
        text += trim_white_space(child_at(i));
        text += '\n';
    }
    text += fmt::format("</{}>\n", root_name);
    return text;
}

// One pass that splits `body` and, with `root_name`, also makes the generic reader's checks: every
// top-level element must be `root_name` in the Metadata API namespace, and a document type
// declaration is refused. Those checks (and syntax errors) win over a fault of the split found
// earlier in the text, as they would in a separate reading before the split.
std::expected<ContainerParts, FieldReadError> split_pass(std::string_view body,
                                                         const std::filesystem::path& path,
                                                         std::optional<std::string_view> root_name,
                                                         bool keep_texts = true) {
    ContainerParts parts;
    std::optional<FieldReadError> split_fault;
    const auto fail_split = [&](FieldReadError error) {
        if (!split_fault) {
            split_fault = std::move(error);
        }
    };
    std::size_t depth = 0;
    struct Child {
        std::string tag;
        std::size_t start = 0;
    };
    std::optional<Child> child;
    std::optional<std::string> key;
    std::optional<std::string> collector;
    std::string_view known_metadata_uri;
    const auto in_metadata = [&known_metadata_uri](const xml::XmlEvent& tag) {
        if (tag.ns.kind != xml::NamespaceKind::Bound) {
            return false;
        }
        if (tag.ns.uri.data() == known_metadata_uri.data() &&
            tag.ns.uri.size() == known_metadata_uri.size()) {
            return true;
        }
        if (tag.ns.uri == metadata_api_namespace) {
            known_metadata_uri = tag.ns.uri;
            return true;
        }
        return false;
    };
    const auto check_root = [&](const xml::XmlEvent& tag) -> std::optional<FieldReadError> {
        if (root_name && (!in_metadata(tag) || tag.local_name() != *root_name)) {
            return invalid_child_document(path, fmt::format("root element must be {}", *root_name));
        }
        return std::nullopt;
    };
    xml::XmlReader reader(body);
    while (true) {
        auto event = reader.next();
        if (!event) {
            return std::unexpected(invalid_child_document(path, event.error().text()));
        }
        switch (event->kind) {
        case XmlEventKind::StartTag:
            if (depth == 0) {
                if (auto wrong = check_root(*event)) {
                    return std::unexpected(std::move(*wrong));
                }
                parts.root_seen = true;
            } else if (depth == 1 && in_metadata(*event)) {
                if (auto fault = check_text(event->local_name(), path)) {
                    fail_split(std::move(*fault));
                }
                child = Child{std::string(event->local_name()), event->begin};
                key.reset();
            } else if (depth == 2 && child && event->local_name() == "fullName" &&
                       in_metadata(*event)) {
                collector.emplace();
            }
            ++depth;
            break;
        case XmlEventKind::EmptyElementTag:
            if (depth == 0) {
                if (auto wrong = check_root(*event)) {
                    return std::unexpected(std::move(*wrong));
                }
                parts.root_seen = true;
            } else if (depth == 2 && child && event->local_name() == "fullName" &&
                       in_metadata(*event)) {
                key.reset();
            }
            break;
        case XmlEventKind::EndTag:
            if (depth > 0) {
                --depth;
            }
            if (depth == 0) {
                parts.root_end_tag = event->begin;
            }
            if (collector) {
                key = normalize_line_endings(*collector);
                collector.reset();
            } else if (depth == 1 && child) {
                if (key && !key->empty()) {
                    parts.children.push_back(ContainerChild{
                        std::move(child->tag), std::move(*key),
                        keep_texts
                            ? std::string(body.substr(child->start, event->end - child->start))
                            : std::string(),
                        child->start, event->end});
                }
                child.reset();
                key.reset();
            }
            break;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
            if (collector) {
                if (auto fault = check_text(event->content, path)) {
                    fail_split(std::move(*fault));
                }
                collector->append(event->content);
            }
            break;
        case XmlEventKind::Reference:
            if (collector) {
                if (auto decoded = xml::decode_reference(event->content, *collector); !decoded) {
                    fail_split(invalid_child_document(path, decoded.error().text()));
                }
            }
            break;
        case XmlEventKind::DocumentType:
            if (root_name) {
                return std::unexpected(invalid_child_document(path, "doctype is not allowed"));
            }
            break;
        case XmlEventKind::Comment:
        case XmlEventKind::XmlDeclaration:
        case XmlEventKind::ProcessingInstruction:
            break;
        case XmlEventKind::EndOfInput:
            if (split_fault) {
                return std::unexpected(std::move(*split_fault));
            }
            return parts;
        }
        if (split_fault && !root_name) {
            return std::unexpected(std::move(*split_fault));
        }
    }
}

// The reading, with or without copies of the children's texts.
std::expected<ContainerParts, FieldReadError> read_pass(std::string_view body,
                                                        const std::filesystem::path& path,
                                                        std::string_view root_name,
                                                        bool keep_texts) {
    auto parts = split_pass(body, path, root_name, keep_texts);
    if (!parts) {
        return parts;
    }
    if (!parts->root_seen && !is_blank(body)) {
        return std::unexpected(invalid_child_document(
            path, fmt::format("document has no {} root element", root_name)));
    }
    return parts;
}

} // namespace

std::expected<ContainerParts, FieldReadError>
split_container_document(std::string_view text, const std::filesystem::path& path) {
    return split_pass(skip_byte_order_marks(text), path, std::nullopt);
}

std::expected<ContainerParts, FieldReadError>
read_container_document(std::string_view text, const std::filesystem::path& path,
                        std::string_view root_name) {
    return read_pass(skip_byte_order_marks(text), path, root_name, true);
}

std::string write_container_document(std::string_view root_name,
                                     std::span<const std::string_view> child_texts) {
    return write_document(root_name, child_texts.size(),
                          [&](std::size_t i) { return child_texts[i]; });
}

std::string write_container_document(std::string_view root_name,
                                     std::span<const std::string> child_texts) {
    return write_document(root_name, child_texts.size(),
                          [&](std::size_t i) { return std::string_view(child_texts[i]); });
}

std::expected<std::string, FieldReadError>
merge_container_children(std::string_view target_text, std::string_view root_name,
                         std::span<const ContainerEntry> entries,
                         const std::filesystem::path& path) {
    const std::string_view body = skip_byte_order_marks(target_text);
    const std::string_view marks = target_text.substr(0, target_text.size() - body.size());
    using Pair = std::pair<std::string_view, std::string_view>;
    // A target that is not UTF-8 or holds a NUL byte cannot be cut by byte span safely.
    if (auto fault = uneditable_text_fault(body)) {
        return std::unexpected(invalid_child_document(path, std::move(*fault)));
    }
    // The merge needs spans and keys, never the children's texts.
    auto target = read_pass(body, path, root_name, false);
    if (!target) {
        return std::unexpected(std::move(target.error()));
    }
    std::set<std::pair<std::string, std::string>> expected;
    for (const ContainerChild& child : target->children) {
        expected.emplace(child.tag, child.key);
    }
    std::string current(body);
    // The first entry meets the text just read: its split is the reading's own.
    std::optional<ContainerParts> unchanged = std::move(*target);
    for (const ContainerEntry& entry : entries) {
        const std::string_view element = trim_white_space(entry.text);
        auto parts = unchanged
                         ? std::expected<ContainerParts, FieldReadError>(std::move(*unchanged))
                         : split_pass(current, path, std::nullopt, false);
        unchanged.reset();
        if (!parts) {
            return std::unexpected(std::move(parts.error()));
        }
        const auto& children = parts->children;
        const ContainerChild* same = nullptr;
        const ContainerChild* last_of_tag = nullptr;
        const ContainerChild* first_greater = nullptr;
        for (const ContainerChild& child : children) {
            if (child.tag == entry.tag) {
                if (!same && child.key == entry.key) {
                    same = &child;
                }
                last_of_tag = &child;
            } else if (!first_greater && child.tag > entry.tag) {
                first_greater = &child;
            }
        }
        if (same) {
            current = splice_text(current, same->start, same->end, element);
        } else if (last_of_tag) {
            current = splice_text(current, last_of_tag->end, last_of_tag->end,
                                  fmt::format("\n    {}", element));
        } else if (first_greater) {
            current = splice_text(current, first_greater->start, first_greater->start,
                                  fmt::format("{}\n    ", element));
        } else if (!children.empty()) {
            current = splice_text(current, children.back().end, children.back().end,
                                  fmt::format("\n    {}", element));
        } else if (parts->root_end_tag) {
            // Found by the reader, so a root written with a prefix is found too.
            current = splice_text(current, *parts->root_end_tag, *parts->root_end_tag,
                                  fmt::format("    {}\n", element));
        } else {
            std::vector<std::string_view> texts;
            texts.reserve(entries.size());
            for (const ContainerEntry& each : entries) {
                texts.push_back(each.text);
            }
            current = write_container_document(root_name, texts);
            break;
        }
    }
    auto merged = read_pass(current, path, root_name, false);
    if (!merged) {
        return std::unexpected(std::move(merged.error()));
    }
    for (const ContainerEntry& entry : entries) {
        expected.emplace(entry.tag, entry.key);
    }
    std::set<Pair> found;
    for (const ContainerChild& child : merged->children) {
        found.emplace(child.tag, child.key);
    }
    const bool same_set =
        found.size() == expected.size() &&
        std::all_of(found.begin(), found.end(), [&](const Pair& pair) {
            return expected.contains(std::pair<std::string, std::string>(pair.first, pair.second));
        });
    if (!same_set) {
        return std::unexpected(
            invalid_child_document(path, "the merged container document lost or gained a child"));
    }
    std::string result;
    result.reserve(marks.size() + current.size());
    result.append(marks);
    result.append(current);
    return result;
}

} // namespace wrenfold::merging
