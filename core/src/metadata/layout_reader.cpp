/*
 * Turns Layout XML into an IndexedLayout and reads a project's layouts folder.
 * read_layout_document parses the text, then walks the root's children: each layoutSections
 * becomes a LayoutSection through read_section, whose layoutColumns children become columns of
 * item slots made by parse_layout_item, and each named relatedLists becomes a LayoutRelatedList.
 * LayoutItemScanner::scan decides what names an item; layout_item_key and parse_layout_item both
 * call it. read_layout_folder picks layout files by name first, then reads and parses them in
 * parallel only to refuse an unreadable one.
 */
#include "metadata/layout_reader.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "domain/ascii_text.h"
#include "metadata/parallel_reading.h"
#include "metadata/source_files.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {
namespace {

// A file name must be longer than this suffix and end with it, so a file named only
// ".layout-meta.xml" is skipped.
constexpr std::string_view kLayoutSuffix = ".layout-meta.xml";

// scan sizes its `tried` flags by this table and indexes them by the enum's numeric value, so the
// table holds one entry per LayoutItemKind enumerator, five in all.
constexpr std::array<std::pair<std::string_view, LayoutItemKind>, 5> kItemKinds = {{
    {"customLink", LayoutItemKind::CustomLink},
    {"page", LayoutItemKind::Page},
    {"report", LayoutItemKind::Report},
    {"canvas", LayoutItemKind::Canvas},
    {"analyticsCloudComponent", LayoutItemKind::AnalyticsCloudComponent},
}};

// Linear lookup; any other child name, such as field, behavior or emptySpace, gives none.
std::optional<LayoutItemKind> item_kind_of(std::string_view local_name) {
    for (const auto& [name, kind] : kItemKinds) {
        if (name == local_name) {
            return kind;
        }
    }
    return std::nullopt;
}

// Sets `slot` to the element text of the child when it is the first of its name.
void take_first(std::optional<std::string>& slot, const LayoutDocument& document, std::size_t start,
                std::size_t end) {
    // A present but empty child sets the slot to an empty string, which still blocks later
    // children of the same name.
    if (!slot) {
        slot = layout_element_text(document, start, end);
    }
}

// `label_counts` spans all sections of one document: it holds how many sections with each label
// came before, so two "Information" sections get occurrence 0 and 1, and unlabelled sections count
// under the empty label.
LayoutSection read_section(const LayoutDocument& document, std::size_t section,
                           std::map<std::string, std::uint32_t, std::less<>>& label_counts) {
    LayoutSection read;
    std::optional<std::string> label;
    // Only direct children of the section are visited; returning true keeps the walk going, and
    // items are reached by a nested walk from each column's start.
    visit_layout_elements(
        document, section, [&](std::size_t start, std::size_t end, std::string_view name) {
            if (name == "label") {
                take_first(label, document, start, end);
            } else if (name == "style") {
                take_first(read.style, document, start, end);
            } else if (name == "customLabel") {
                take_first(read.custom_label, document, start, end);
            } else if (name == "detailHeading") {
                take_first(read.detail_heading, document, start, end);
            } else if (name == "editHeading") {
                take_first(read.edit_heading, document, start, end);
            } else if (name == "layoutColumns") {
                // The column is added before its items are visited, so a layoutColumns with no
                // items still yields one empty column.
                LayoutColumn& column = read.columns.emplace_back();
                visit_layout_elements(
                    document, start,
                    [&](std::size_t item_start, std::size_t item_end, std::string_view item_name) {
                        if (item_name == "layoutItems") {
                            // The slot is pushed even when parse_layout_item gives none (an empty
                            // space, an empty field), which keeps later slots at their positions;
                            // other children of a column take no slot.
                            column.push_back(parse_layout_item(document, item_start, item_end));
                        }
                        return true;
                    });
            }
            return true;
        });
    // A section without a label child gets the empty label, which is also the key its occurrence
    // is counted under.
    read.label = std::move(label).value_or(std::string());
    // try_emplace starts a new label at 0; the post-increment hands out the current count and then
    // raises it.
    auto [count, inserted] = label_counts.try_emplace(read.label, 0);
    read.occurrence = count->second++;
    return read;
}

// Gives none when no relatedList child exists; otherwise the first relatedList names the list,
// fields and both button lists keep every child in document order, and only the first sortField
// and sortOrder count.
std::optional<LayoutRelatedList> read_related_list(const LayoutDocument& document,
                                                   std::size_t start, std::size_t end) {
    LayoutRelatedList read;
    std::optional<std::string> name;
    visit_layout_elements(
        document, start,
        [&](std::size_t child_start, std::size_t child_end, std::string_view child) {
            if (child == "relatedList") {
                take_first(name, document, child_start, child_end);
            } else if (child == "fields") {
                read.fields.push_back(layout_element_text(document, child_start, child_end));
            } else if (child == "customButtons") {
                read.custom_buttons.push_back(
                    layout_element_text(document, child_start, child_end));
            } else if (child == "excludeButtons") {
                read.exclude_buttons.push_back(
                    layout_element_text(document, child_start, child_end));
            } else if (child == "sortField") {
                take_first(read.sort_field, document, child_start, child_end);
            } else if (child == "sortOrder") {
                take_first(read.sort_order, document, child_start, child_end);
            }
            return true;
        });
    if (!name) {
        return std::nullopt;
    }
    read.related_list = std::move(*name);
    // The source is the complete markup of the relatedLists element between the two events, inner
    // whitespace included.
    read.source = layout_element_source(document, start, end);
    return read;
}

} // namespace

// Reverse lookup in the same table; a value not in it gives an empty view.
std::string_view layout_item_kind_name(LayoutItemKind kind) {
    for (const auto& [name, item_kind] : kItemKinds) {
        if (item_kind == kind) {
            return name;
        }
    }
    return {};
}

// One walk over the item's children. Decoded texts go into the scanner's own buffers, so the
// returned key's name is a view into them and stays valid only until the next scan on this
// scanner.
std::optional<LayoutItemScanner::Key>
LayoutItemScanner::scan(const LayoutDocument& document, std::size_t start,
                        std::optional<std::string>* behavior) {
    std::optional<std::string_view> field;
    std::optional<Key> other;
    // Kinds whose first child was seen: a later child of the same name never counts.
    std::array<bool, kItemKinds.size()> tried{};
    visit_layout_elements(
        document, start,
        [&](std::size_t child_start, std::size_t child_end, std::string_view name) {
            if (name == "field") {
                // Only the first field child is taken, even when empty, so in
                // "<field/><customLink>L</customLink>" the later link keys the item.
                if (!field) {
                    // Returning false ends the walk once the field has text and no behavior is
                    // asked for; an empty field keeps it going so another kind can still name the
                    // item.
                    field =
                        layout_element_text_into(document, child_start, child_end, field_storage_);
                    // The first field decides; only a behavior could still be wanted.
                    return field->empty() || behavior != nullptr;
                }
            } else if (name == "behavior") {
                // Only the first behavior child counts, whether it comes before or after the field
                // child.
                if (behavior != nullptr && !*behavior) {
                    *behavior = layout_element_text(document, child_start, child_end);
                }
            } else if (const auto kind = item_kind_of(name); kind && !other) {
                // Each kind's first child is decoded once; an empty first child still marks the
                // kind as tried, so "<page></page><page>Second</page>" names nothing. Once a kind
                // has given a key, later kinds are skipped, so the first kind with text in
                // document order wins.
                bool& seen = tried[static_cast<std::size_t>(*kind)];
                if (!seen) {
                    seen = true;
                    const std::string_view text =
                        layout_element_text_into(document, child_start, child_end, other_storage_);
                    if (!text.empty()) {
                        other = Key{text, *kind};
                    }
                }
            }
            return true;
        });
    // A field with text always beats another kind, whatever their order in the item.
    if (field && !field->empty()) {
        return Key{*field, std::nullopt};
    }
    return other;
}

// Copies the name into an owning string because the scanner and its buffers end with this call.
std::optional<LayoutItemKey> layout_item_key(const LayoutDocument& document, std::size_t start) {
    LayoutItemScanner scanner;
    const auto key = scanner.scan(document, start);
    if (!key) {
        return std::nullopt;
    }
    return LayoutItemKey{std::string(key->name), key->kind};
}

// Behavior is read only here; a kind on the key means a non-field item, which carries no behavior.
std::optional<LayoutItem> parse_layout_item(const LayoutDocument& document, std::size_t start,
                                            std::size_t end) {
    LayoutItemScanner scanner;
    std::optional<std::string> behavior;
    const auto key = scanner.scan(document, start, &behavior);
    if (!key) {
        return std::nullopt;
    }
    // The item's complete markup, kept so a merge can copy the element as written.
    std::string source = layout_element_source(document, start, end);
    if (key->kind) {
        return LayoutOtherItem{*key->kind, std::string(key->name), std::move(source)};
    }
    return LayoutFieldItem{std::string(key->name), std::move(behavior), std::move(source)};
}

// The parse error is passed on unchanged, so the caller sees the parser's path and detail.
std::expected<IndexedLayout, FieldReadError>
read_layout_document(std::string name, std::string_view text, const std::filesystem::path& path) {
    auto document = parse_layout_document(text, path);
    if (!document) {
        return std::unexpected(std::move(document.error()));
    }
    IndexedLayout layout;
    layout.name = std::move(name);
    // Local to this document, so occurrence numbers restart for each layout read.
    std::map<std::string, std::uint32_t, std::less<>> label_counts;
    visit_layout_elements(*document, document->root(),
                          [&](std::size_t start, std::size_t end, std::string_view child) {
                              if (child == "layoutSections") {
                                  layout.sections.push_back(
                                      read_section(*document, start, label_counts));
                              } else if (child == "relatedLists") {
                                  // Related lists without a relatedList child are dropped here and
                                  // never reach `related_lists`.
                                  if (auto related = read_related_list(*document, start, end)) {
                                      layout.related_lists.push_back(std::move(*related));
                                  }
                              }
                              return true;
                          });
    return layout;
}

// Searches sections, columns and slots in document order and returns a pointer into `layout`,
// valid while it lives. The compare is exact and case-sensitive; empty slots and non-field items
// are skipped.
const LayoutFieldItem* find_layout_item_by_field(const IndexedLayout& layout,
                                                 std::string_view field) {
    for (const LayoutSection& section : layout.sections) {
        for (const LayoutColumn& column : section.columns) {
            for (const std::optional<LayoutItem>& slot : column) {
                if (!slot) {
                    continue;
                }
                const auto* item = std::get_if<LayoutFieldItem>(&*slot);
                if (item && item->field == field) {
                    return item;
                }
            }
        }
    }
    return nullptr;
}

std::expected<std::vector<ComponentDocument>, FieldReadError>
read_layout_folder(const std::filesystem::path& project_folder) {
    const std::filesystem::path folder = project_folder / "layouts";
    // A missing folder or anything other than a folder, such as a link, gives an empty list rather
    // than an error.
    if (entry_kind(folder) != EntryKind::Folder) {
        return std::vector<ComponentDocument>{};
    }
    // Failing to list the folder or one of its entries fails the whole reading.
    auto entries = list_folder(folder, "Could not list layout directory",
                               "Could not read layout directory entry");
    if (!entries) {
        return std::unexpected(std::move(entries.error()));
    }
    std::vector<std::pair<std::string, std::filesystem::path>> found;
    // Each entry's kind is looked at with its reading below, on the reading threads.
    for (const std::filesystem::path& entry : *entries) {
        const std::string file_name = entry_name(entry);
        if (file_name.size() <= kLayoutSuffix.size() || !file_name.ends_with(kLayoutSuffix)) {
            continue;
        }
        std::string full_name = file_name.substr(0, file_name.size() - kLayoutSuffix.size());
        // Packaged layouts are dropped by name alone, before their files are read, so their
        // content is never parsed.
        if (is_namespaced_layout_name(full_name)) {
            continue;
        }
        found.emplace_back(std::move(full_name), entry);
    }
    // Sorting by full name is what orders the result; each parallel task takes found[i] by its
    // index.
    std::sort(found.begin(), found.end());
    return make_documents_in_parallel(found.size(), [&](std::size_t i) -> MadeDocument {
        const auto& [full_name, path] = found[i];
        // A directory or link whose name ends in the suffix gives none and is left out instead of
        // failing the reading.
        if (entry_kind(path) != EntryKind::File) {
            return std::nullopt;
        }
        auto text = read_text_file(path, "Could not read layout metadata", project_folder);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        // The indexed layout is thrown away: parsing only checks the file, and its error, carrying
        // the file's path, fails the whole folder.
        if (auto read = read_layout_document(full_name, *text, path); !read) {
            return std::unexpected(std::move(read.error()));
        }
        ComponentDocument document;
        // The name is copied, not moved, because `found` is shared by all tasks; the text is kept
        // exactly as read and properties stay empty.
        document.name = full_name;
        document.metadata_type = MetadataType::Layout;
        document.path = path;
        document.text = std::move(*text);
        return document;
    });
}

} // namespace wrenfold
