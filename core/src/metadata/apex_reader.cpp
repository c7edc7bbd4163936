/*
 * Turns the code files of one code-file type into documents. The type's folder is listed on the
 * calling thread and each file name is filtered to a stem. The stems are sorted, and then each
 * stem is read on the reading threads: its code file and its "-meta.xml" sidecar together. Only
 * the sidecar is parsed, and only for the type's compared properties. The result is one
 * `ComponentDocument` holding the sidecar text and the code body. An error returned for a stem
 * becomes the result of the whole read.
 */
#include "metadata/apex_reader.h"

#include "metadata/parallel_reading.h"
#include "metadata/source_files.h"
#include "platform/system_path.h"

#include <algorithm>
#include <fmt/format.h>

namespace wrenfold {

std::expected<std::string, FieldReadError> read_apex_source_file(const std::filesystem::path& path,
                                                                 std::string_view message) {
    // Any read error, such as the code body not being UTF-8, comes back with the caller's message.
    return read_text_file(path, message);
}

std::expected<std::vector<ComponentDocument>, FieldReadError>
read_apex_sources(const std::filesystem::path& source_folder, MetadataType type) {
    std::vector<ComponentDocument> documents;
    const TypeDescriptor& descriptor = type.descriptor();
    const SourceLayout& layout = descriptor.source_layout;
    // Bundle and single-file types get an empty success, not an error, so callers can pass every
    // type.
    if (layout.kind != SourceLayout::Kind::CodeFile)
        return documents;
    const auto folder = source_folder / platform::path_from_text(layout.folder);
    // Anything but a real folder, such as a missing path or a link to a folder, yields the empty
    // list.
    if (entry_kind(folder) != EntryKind::Folder)
        return documents;
    const std::string suffix = fmt::format(".{}", layout.extension());
    auto listed = list_folder(folder, "Could not list Apex source directory",
                              "Could not read Apex directory entry");
    if (!listed)
        return std::unexpected(std::move(listed.error()));

    std::vector<std::string> stems;
    // Each entry's kind is looked at with its reading below, on the reading threads.
    for (const auto& entry : *listed) {
        const std::string name = entry_name(entry);
        // The suffix match is case-sensitive, so "Upper.CLS" is skipped. A bare ".cls" would leave
        // an empty stem, so it is skipped too.
        if (!name.ends_with(suffix) || name.size() == suffix.size())
            continue;
        std::string stem = name.substr(0, name.size() - suffix.size());
        // A stem containing "__", such as "acme__Invoice", never becomes a document.
        if (stem.find("__") != std::string::npos)
            continue;
        // A name with invalid UTF-8 cannot be found again under its lossy text.
        if (platform::path_text(entry.filename()) != name)
            continue;
        stems.push_back(std::move(stem));
    }
    // `std::string` ordering is by byte, so upper case sorts first: "Beta", "Zeta", "alpha".
    std::sort(stems.begin(), stems.end());

    const auto wanted = property_elements(descriptor.compared_properties);
    return make_documents_in_parallel(stems.size(), [&](std::size_t i) -> MadeDocument {
        const std::string& stem = stems[i];
        const auto code_path = folder / platform::path_from_text(stem + suffix);
        const auto sidecar_path = folder / platform::path_from_text(stem + suffix + "-meta.xml");
        // Both files must be plain files. A missing sidecar, a code file that is a link, or a
        // sidecar that is a link drops the stem without an error.
        if (entry_kind(code_path) != EntryKind::File || entry_kind(sidecar_path) != EntryKind::File)
            return std::nullopt;
        auto code = read_apex_source_file(code_path, "Could not read Apex source body");
        if (!code)
            return std::unexpected(std::move(code.error()));
        auto sidecar = read_apex_source_file(sidecar_path, "Could not read Apex metadata sidecar");
        if (!sidecar)
            return std::unexpected(std::move(sidecar.error()));
        // The sidecar must have the type's root element in the Metadata API namespace. A sidecar
        // whose root is, for example, `ApexTrigger` under ApexClass fails here, and the error
        // names the sidecar.
        auto properties = read_document_properties(*sidecar, sidecar_path, layout.root_element,
                                                   metadata_api_namespace, wanted);
        if (!properties)
            return std::unexpected(std::move(properties.error()));
        ComponentDocument document;
        document.metadata_type = type;
        // Values follow the order of `compared_properties`, and an element the sidecar lacks
        // becomes absent.
        document.properties = collect_property_values(descriptor.compared_properties, *properties);
        document.path = sidecar_path;
        document.text = std::move(*sidecar);
        // The relative path is joined with "/", whatever the platform, e.g. "classes/Beta.cls".
        document.code_file =
            CodeFile{fmt::format("{}/{}{}", layout.folder, stem, suffix), 1, std::move(*code)};
        document.name = stem;
        return document;
    });
}

} // namespace wrenfold
