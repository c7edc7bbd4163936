// Layout components: one Layout document read into its sections, columns, items and related lists
// with the texts the comparison and the merge look at, the reading of a project's `layouts`
// folder, and the naming rule that tells a packaged layout from the org's own. The layout element
// rows, the layout merge, the dependency discovery, the local document reader, the manifest import
// and the listings use it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/name_checks.h"
#include "metadata/component_document.h"
#include "metadata/layout_document.h"

namespace wrenfold {

// The local name of the child that identifies an item other than a field.
enum class LayoutItemKind : std::uint8_t {
    CustomLink,
    Page,
    Report,
    Canvas,
    AnalyticsCloudComponent
};

// "customLink", "page", "report", "canvas", "analyticsCloudComponent".
std::string_view layout_item_kind_name(LayoutItemKind kind);

struct LayoutFieldItem {
    std::string field; // never empty
    std::optional<std::string> behavior;
    std::string source; // the item's complete markup

    friend bool operator==(const LayoutFieldItem&, const LayoutFieldItem&) = default;
};

struct LayoutOtherItem {
    LayoutItemKind kind = LayoutItemKind::CustomLink;
    std::string name; // never empty
    std::string source;

    friend bool operator==(const LayoutOtherItem&, const LayoutOtherItem&) = default;
};

using LayoutItem = std::variant<LayoutFieldItem, LayoutOtherItem>;

// One slot per `layoutItems` child; an item the reader does not recognise (an empty space)
// leaves its slot empty, so later slots keep their positions.
using LayoutColumn = std::vector<std::optional<LayoutItem>>;

struct LayoutSection {
    std::string label; // empty when the section has none
    std::vector<LayoutColumn> columns;
    // Absent when the child is absent, empty when present but empty.
    std::optional<std::string> style;
    std::optional<std::string> custom_label;
    std::optional<std::string> detail_heading;
    std::optional<std::string> edit_heading;
    // Earlier sections of the layout with an equal label: label and occurrence name a section.
    std::uint32_t occurrence = 0;

    friend bool operator==(const LayoutSection&, const LayoutSection&) = default;
};

struct LayoutRelatedList {
    std::string related_list; // may be empty
    std::string source;
    std::vector<std::string> fields;
    std::vector<std::string> custom_buttons;
    std::vector<std::string> exclude_buttons;
    std::optional<std::string> sort_field;
    std::optional<std::string> sort_order;

    friend bool operator==(const LayoutRelatedList&, const LayoutRelatedList&) = default;
};

// A Layout document as the comparison and the merge see it. Owns all its texts.
struct IndexedLayout {
    std::string name; // the layout's full name, "{object}-{layout name}"
    std::vector<LayoutSection> sections;
    std::vector<LayoutRelatedList> related_lists; // those with a `relatedList` child

    friend bool operator==(const IndexedLayout&, const IndexedLayout&) = default;
};

// Parses `text` (see `parse_layout_document`, whose error it passes on) and indexes it.
std::expected<IndexedLayout, FieldReadError>
read_layout_document(std::string name, std::string_view text, const std::filesystem::path& path);

// What names a `layoutItems` element: its `field` text when not empty (no kind), else the text
// of the first child named after a `LayoutItemKind` whose first child of that name has text.
struct LayoutItemKey {
    std::string name;
    std::optional<LayoutItemKind> kind; // none for a field item

    friend bool operator==(const LayoutItemKey&, const LayoutItemKey&) = default;
};
std::optional<LayoutItemKey> layout_item_key(const LayoutDocument& document, std::size_t start);

// The same key as views, for walks over many items: one scanner keeps the decoding buffers, and a
// key stays valid until its next scan.
class LayoutItemScanner {
public:
    struct Key {
        std::string_view name;
        std::optional<LayoutItemKind> kind; // none for a field item
    };

    // With `behavior`, also the text of the item's first `behavior` child.
    std::optional<Key> scan(const LayoutDocument& document, std::size_t start,
                            std::optional<std::string>* behavior = nullptr);

private:
    std::string field_storage_;
    std::string other_storage_;
};

// The item between the two events: a field item when its `field` child has text, else an item of
// the first child named after a `LayoutItemKind` whose first child of that name has text; none
// otherwise.
std::optional<LayoutItem> parse_layout_item(const LayoutDocument& document, std::size_t start,
                                            std::size_t end);

// The first field item in document order whose `field` equals `field` exactly.
const LayoutFieldItem* find_layout_item_by_field(const IndexedLayout& layout,
                                                 std::string_view field);

// The layouts of `{project_folder}/layouts` (not through a link; a missing folder gives none),
// sorted by full name, packaged ones, backup copies and links left out. Each is parsed once only
// to refuse a folder that holds a layout that cannot be read: the first such layout fails the
// whole reading, naming its file.
std::expected<std::vector<ComponentDocument>, FieldReadError>
read_layout_folder(const std::filesystem::path& project_folder);

} // namespace wrenfold
