// Fuzzes the layout and container span editors: an input is cut into a source and a target
// document. Every element of a readable source is merged into the target, and the target's keyed
// children are merged into the source as a container: each ends with a text or an error, never an
// abort, a hang or a splice off a character boundary. A merged layout must parse again.
#include "metadata/layout_element_rows.h"
#include "metadata/layout_reader.h"
#include "metadata/merging/container_child_reader.h"
#include "metadata/merging/layout_merger.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\x1e');
    const std::string_view source_text = input.substr(0, cut);
    const std::string_view target_text =
        cut == std::string_view::npos ? input : input.substr(cut + 1);

    if (auto source = wrenfold::read_layout_document("A-B", source_text, "source")) {
        std::vector<wrenfold::merging::SelectedLayoutElement> elements;
        for (const auto& section : source->sections) {
            for (const auto& column : section.columns) {
                for (const auto& slot : column) {
                    if (slot && std::holds_alternative<wrenfold::LayoutFieldItem>(*slot)) {
                        elements.push_back({wrenfold::LayoutElementKind::Field,
                                            std::get<wrenfold::LayoutFieldItem>(*slot).field});
                    }
                }
            }
        }
        for (const auto& list : source->related_lists) {
            elements.push_back({wrenfold::LayoutElementKind::RelatedList, list.related_list});
        }
        if (auto merged = wrenfold::merging::merge_layout(target_text, *source, elements)) {
            require(wrenfold::parse_layout_document(*merged, "merged").has_value());
        }
        wrenfold::ComponentDocument source_document;
        source_document.name = "A-B";
        source_document.text = std::string(source_text);
        wrenfold::ComponentDocument target_document = source_document;
        target_document.text = std::string(target_text);
        (void)wrenfold::build_layout_element_rows(std::vector{source_document},
                                                  std::vector{target_document});
    }

    if (auto parts = wrenfold::merging::split_container_document(target_text, "target")) {
        std::vector<wrenfold::merging::ContainerEntry> entries;
        for (const auto& child : parts->children) {
            entries.push_back({child.tag, child.key, child.text});
        }
        (void)wrenfold::merging::merge_container_children(source_text, "CustomLabels", entries,
                                                          "source");
    }
    return 0;
}
