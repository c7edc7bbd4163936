/*
 * Finds the flow documents under a source folder's flows entry and keeps files ending in
 * ".flow-meta.xml" whose flow name is nonempty and holds no "__". It sorts them and reads them
 * through make_documents_in_parallel. Each worker checks that its entry is a file, reads the text,
 * and parses the wanted property elements with Flow as the required root in the metadata
 * namespace. It then builds a ComponentDocument holding the name, type, compared property values,
 * path and text, or returns the reading or parsing error as its result.
 */
#include "metadata/flow_reader.h"

#include "metadata/parallel_reading.h"
#include "metadata/source_files.h"

#include <algorithm>

namespace wrenfold {

std::expected<std::vector<ComponentDocument>, FieldReadError>
read_flow_folder(const std::filesystem::path& source_folder) {
    static constexpr std::string_view suffix = ".flow-meta.xml";
    std::vector<ComponentDocument> documents;
    const auto flows = source_folder / "flows";
    // A flows entry that entry_kind does not report as a folder yields no documents rather than an
    // error; the tests cover a plain file and a link.
    if (entry_kind(flows) != EntryKind::Folder)
        return documents;
    auto listed =
        list_folder(flows, "Could not list flow directory", "Could not read flow directory entry");
    if (!listed)
        return std::unexpected(std::move(listed.error()));

    std::vector<std::pair<std::string, std::filesystem::path>> kept;
    // Each entry's kind is looked at with its reading below, on the reading threads.
    for (auto& entry : *listed) {
        const std::string name = entry_name(entry);
        // The suffix test is case sensitive, so "Upper.FLOW-META.XML" is skipped. A file named
        // only the suffix would leave an empty flow name.
        if (!name.ends_with(suffix) || name.size() == suffix.size())
            continue;
        std::string flow = name.substr(0, name.size() - suffix.size());
        // Namespaced flows are dropped before any file is opened.
        if (flow.find("__") != std::string::npos)
            continue;
        kept.emplace_back(std::move(flow), std::move(entry));
    }
    // Pairs sort by flow name in byte order first, so uppercase initials come before lowercase
    // ones: Alpha, Beta, alpha.
    std::sort(kept.begin(), kept.end());

    const TypeDescriptor& descriptor = MetadataType::Flow.descriptor();
    const auto wanted = property_elements(descriptor.compared_properties);
    return make_documents_in_parallel(kept.size(), [&](std::size_t i) -> MadeDocument {
        const auto& [flow, path] = kept[i];
        // Folders and links that carry the suffix return nullopt here, and the tests show they are
        // left out of the result.
        if (entry_kind(path) != EntryKind::File)
            return std::nullopt;
        auto text = read_text_file(path, "Could not read flow metadata", source_folder);
        if (!text)
            return std::unexpected(std::move(text.error()));
        auto properties =
            read_document_properties(*text, path, "Flow", metadata_api_namespace, wanted);
        if (!properties)
            return std::unexpected(std::move(properties.error()));
        ComponentDocument document;
        document.name = flow;
        document.metadata_type = MetadataType::Flow;
        // Values follow the order of descriptor.compared_properties, and properties missing from
        // the document keep their place as absent values.
        document.properties = collect_property_values(descriptor.compared_properties, *properties);
        document.path = path;
        document.text = std::move(*text);
        return document;
    });
}

} // namespace wrenfold
