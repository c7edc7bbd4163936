/*
 * Lists the project's objects folder, sorts its entries by name bytes, then reads each entry on
 * the reading threads into a document holding its name, type, path, full text and the values of
 * the type's compared properties. An entry is skipped without error when its name is namespaced,
 * when it belongs to another object kind, or when it has no file definition. A read or parse
 * failure ends the whole reading with that error. A missing objects folder gives an empty list.
 */
#include "metadata/object_reader.h"

#include "abort.h"
#include "metadata/parallel_reading.h"
#include "metadata/source_files.h"
#include "platform/system_path.h"

namespace wrenfold {

std::expected<std::vector<ComponentDocument>, FieldReadError>
read_custom_object_documents(MetadataType type, const std::filesystem::path& source_folder) {
    const TypeDescriptor& descriptor = type.descriptor();
    // A type such as Flow, which is not laid out as object folders, aborts here; the test expects
    // this.
    check_invariant(descriptor.source_layout.kind == SourceLayout::Kind::ObjectFolder,
                    "the object reader reads object-folder types only");
    std::vector<ComponentDocument> documents;
    const auto objects = source_folder / "objects";
    // A missing objects folder gives no documents rather than an error, and so does a link to a
    // folder, as the test shows.
    if (entry_kind(objects) != EntryKind::Folder)
        return documents;
    auto listed = list_folder(objects, "Could not list metadata directory",
                              "Could not read metadata directory entry");
    if (!listed)
        return std::unexpected(std::move(listed.error()));
    // Each entry's kind is looked at with its reading below, on the reading threads.
    auto folders = std::move(*listed);
    // The sort fixes the output order before the parallel reading, so "Account" comes before
    // "apple__c" because uppercase bytes sort before lowercase ones.
    sort_by_name_bytes(folders);

    // This is computed once, outside the lambda, so every reading thread shares the same element
    // list.
    const auto wanted = property_elements(descriptor.compared_properties);
    return make_folder_documents_in_parallel(
        folders, [&](const std::filesystem::path& folder) -> MadeDocument {
            std::string name = entry_name(folder);
            // For example, acme__Invoice__c is skipped here whatever kind is requested.
            if (matches_namespaced_custom_name(name))
                return std::nullopt;
            // Only objects of the requested kind: a metadata type read must not turn Account
            // into a custom metadata type, nor an object read turn Setting__mdt into an object.
            if (!accepts_object_name(type, name))
                return std::nullopt;
            const auto path = folder / platform::path_from_text(name + ".object-meta.xml");
            // A folder with no definition, or whose definition is itself a folder, is skipped
            // quietly.
            if (entry_kind(path) != EntryKind::File)
                return std::nullopt;
            auto text =
                read_text_file(path, "Could not read custom object metadata", source_folder);
            if (!text)
                return std::unexpected(std::move(text.error()));
            auto properties = read_document_properties(
                *text, path, descriptor.source_layout.root_element, metadata_api_namespace, wanted);
            if (!properties)
                return std::unexpected(std::move(properties.error()));
            ComponentDocument document;
            document.name = std::move(name);
            document.metadata_type = type;
            // The values follow the order of compared_properties, and an element the text lacks
            // stays absent.
            document.properties =
                collect_property_values(descriptor.compared_properties, *properties);
            document.path = path;
            document.text = std::move(*text);
            return document;
        });
}

} // namespace wrenfold
