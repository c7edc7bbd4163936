#include "metadata/project_documents.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/record_file_names.h"
#include "metadata/merging/container_child_reader.h"
#include "metadata/parallel_reading.h"
#include "metadata/source_files.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

// A regular file whose final name is valid UTF-8 and is "{stem}{ending}" with a non-empty stem;
// the stem, or none.
std::optional<std::string> stem_of(const fs::path& entry, std::string_view ending) {
    if (entry_kind(entry) != EntryKind::File) {
        return std::nullopt;
    }
    std::string name = entry_name(entry);
    // A name that is not UTF-8 would be found again under its replaced text only.
    if (platform::path_text(entry.filename()) != name) {
        return std::nullopt;
    }
    if (!name.ends_with(ending) || name.size() == ending.size()) {
        return std::nullopt;
    }
    name.resize(name.size() - ending.size());
    return name;
}

// The listing of the type folder; none when the folder is missing, not a folder or a link.
std::expected<std::optional<std::vector<fs::path>>, FieldReadError>
list_type_folder(const fs::path& package_folder, const SourceLayout& layout) {
    const fs::path folder = package_folder / platform::path_from_text(layout.folder);
    if (entry_kind(folder) != EntryKind::Folder) {
        return std::nullopt;
    }
    auto listed = list_folder(folder, fmt::format("Could not list {} directory", layout.folder),
                              fmt::format("Could not read {} directory entry", layout.folder));
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    return std::move(*listed);
}

using NamedFiles = std::vector<std::pair<std::string, fs::path>>;

// The files of the type's folder named "{stem}.{suffix}-meta.xml", each under the name
// `name_of(stem)` gives it (a file it gives none is passed over), sorted by name; empty when the
// folder is missing. "metadata type {id} is not a {layout_words} type" when the type's files are
// not laid out as `kind`.
template <class NameOf>
std::expected<NamedFiles, FieldReadError>
named_type_files(MetadataType type, const fs::path& package_folder, SourceLayout::Kind kind,
                 std::string_view layout_words, NameOf name_of) {
    const SourceLayout& layout = type.descriptor().source_layout;
    if (layout.kind != kind) {
        return std::unexpected(FieldReadError::io(
            fmt::format("metadata type {} is not a {} type", type.id(), layout_words)));
    }
    auto listed = list_type_folder(package_folder, layout);
    if (!listed) {
        return std::unexpected(std::move(listed.error()));
    }
    NamedFiles files;
    if (!*listed) {
        return files;
    }
    const std::string ending = fmt::format(".{}-meta.xml", layout.suffix);
    for (const fs::path& entry : **listed) {
        auto stem = stem_of(entry, ending);
        if (!stem) {
            continue;
        }
        if (std::optional<std::string> name = name_of(std::move(*stem))) {
            files.emplace_back(std::move(*name), entry);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Whether the file at `path` reads as a document whose root is another element than the
// layout's container root.
bool holds_other_root_element(const fs::path& path, const SourceLayout& layout) {
    auto text = read_text_file(path, "Could not read component metadata");
    return text && merging::holds_other_root(*text, layout.root_element);
}

bool keeps_namespaced_names(MetadataType type) {
    return type == MetadataType::ProductBundle || type == MetadataType::ConstraintModel;
}

} // namespace

std::expected<std::vector<ComponentDocument>, FieldReadError>
read_project_documents_of_type(MetadataType type, const fs::path& package_folder) {
    switch (type.descriptor().source_layout.kind) {
    case SourceLayout::Kind::ObjectSubfolderFile:
        return list_project_components(type, package_folder);
    case SourceLayout::Kind::ContainerChild:
        return read_container_child_documents(type, package_folder);
    default:
        return read_single_file_documents(type, package_folder);
    }
}

std::expected<std::vector<ComponentDocument>, FieldReadError>
read_single_file_documents(MetadataType type, const fs::path& package_folder) {
    const SourceLayout& layout = type.descriptor().source_layout;
    auto kept = named_type_files(
        type, package_folder, SourceLayout::Kind::FolderFile, "single-XML-file",
        [&](std::string stem) -> std::optional<std::string> {
            if (!keeps_namespaced_names(type) && has_namespace_prefix(stem)) {
                return std::nullopt;
            }
            return layout.record_named ? record_name_of_file_stem(stem) : std::move(stem);
        });
    if (!kept) {
        return std::unexpected(std::move(kept.error()));
    }
    return make_documents_in_parallel(kept->size(), [&](std::size_t i) -> MadeDocument {
        auto& [name, path] = (*kept)[i];
        return read_component_document(type, std::move(name), path, layout.root_element);
    });
}

std::expected<std::vector<ComponentDocument>, FieldReadError>
read_container_child_documents(MetadataType type, const fs::path& package_folder) {
    const SourceLayout& layout = type.descriptor().source_layout;
    auto containers = named_type_files(
        type, package_folder, SourceLayout::Kind::ContainerChild, "container-document",
        [&](std::string stem) -> std::optional<std::string> {
            // A container of a fixed name (the custom labels) may be kept in files of any name,
            // each a part of it.
            if (!container_file_stem(layout, fmt::format("{}.{}-meta.xml", stem, layout.suffix))) {
                return std::nullopt;
            }
            const bool wanted = layout.fixed_file_name.has_value() || !has_namespace_prefix(stem);
            return wanted ? std::optional<std::string>(std::move(stem)) : std::nullopt;
        });
    if (!containers) {
        return std::unexpected(std::move(containers.error()));
    }
    if (layout.fixed_file_name) {
        // In path order ("A-b.labels-meta.xml" before "A.labels-meta.xml"), the order in which
        // the first file holding a member is the one used.
        std::ranges::sort(*containers, {}, [](const auto& entry) { return entry.second; });
    }
    std::vector<ComponentDocument> documents;
    for (const auto& [container, path] : *containers) {
        auto text = read_component_root(path, layout.root_element, metadata_api_namespace);
        if (!text && layout.fixed_file_name && holds_other_root_element(path, layout)) {
            continue; // a document of another kind beside the container's files
        }
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        auto parts = merging::split_container_document(*text, path);
        if (!parts) {
            return std::unexpected(std::move(parts.error()));
        }
        for (const merging::ContainerChild& child : parts->children) {
            if (child.tag != layout.child_element) {
                continue;
            }
            std::string name =
                layout.fixed_file_name ? child.key : fmt::format("{}.{}", container, child.key);
            if (has_namespace_prefix(name)) {
                continue;
            }
            ComponentDocument document;
            document.name = std::move(name);
            document.metadata_type = type;
            document.path = path;
            const std::string_view child_text = child.text;
            document.text = merging::write_container_document(
                layout.root_element, std::span<const std::string_view>(&child_text, 1));
            documents.push_back(std::move(document));
        }
    }
    std::stable_sort(
        documents.begin(), documents.end(),
        [](const ComponentDocument& a, const ComponentDocument& b) { return a.name < b.name; });
    // A member kept in two files of one container is read from the first file in path order,
    // the file the branch writer updates; the files were read in that order.
    if (!layout.fixed_file_name) {
        return documents;
    }
    documents.erase(std::unique(documents.begin(), documents.end(),
                                [](const ComponentDocument& a, const ComponentDocument& b) {
                                    return a.name == b.name;
                                }),
                    documents.end());
    return documents;
}

std::expected<std::vector<fs::path>, FieldReadError> list_folder_entries(const fs::path& folder,
                                                                         std::string_view label) {
    return list_folder(folder, fmt::format("Could not list {} directory", label),
                       fmt::format("Could not read {} directory entry", label));
}

std::expected<std::vector<ComponentDocument>, FieldReadError>
list_project_components(MetadataType type, const fs::path& source_folder) {
    const SourceLayout& layout = type.descriptor().source_layout;
    if (layout.kind != SourceLayout::Kind::ObjectSubfolderFile) {
        return std::unexpected(invalid_document_error(
            source_folder, fmt::format("metadata type {} is not an object-child type", type.id())));
    }
    const fs::path objects = source_folder / "objects";
    if (entry_kind(objects) != EntryKind::Folder) {
        return std::vector<ComponentDocument>{};
    }
    const std::string ending = fmt::format(".{}-meta.xml", layout.suffix);
    auto object_folders = list_folder_entries(objects, "objects");
    if (!object_folders) {
        return std::unexpected(std::move(object_folders.error()));
    }
    std::vector<std::pair<std::string, fs::path>> found;
    for (const fs::path& object_folder : *object_folders) {
        if (entry_kind(object_folder) != EntryKind::Folder) {
            continue;
        }
        const std::string object = entry_name(object_folder);
        if (object.empty() || object.find('.') != std::string::npos) {
            continue;
        }
        const fs::path sub_folder = object_folder / platform::path_from_text(layout.folder);
        if (entry_kind(sub_folder) != EntryKind::Folder) {
            continue;
        }
        auto files = list_folder_entries(sub_folder, layout.folder);
        if (!files) {
            return std::unexpected(std::move(files.error()));
        }
        for (const fs::path& file : *files) {
            if (entry_kind(file) != EntryKind::File) {
                continue;
            }
            const std::string name = entry_name(file);
            if (name.size() <= ending.size() || !name.ends_with(ending)) {
                continue;
            }
            const std::string_view member =
                std::string_view(name).substr(0, name.size() - ending.size());
            // A developer name never holds "."; a free-text member may ("Std. Process").
            if (type.descriptor().api_name_form != ApiNameForm::ObjectAndFileName &&
                member.find('.') != std::string_view::npos) {
                continue;
            }
            std::string full_name = fmt::format("{}.{}", object, member);
            if (member_has_namespace_prefix(full_name)) {
                continue;
            }
            found.emplace_back(std::move(full_name), file);
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<ComponentDocument> documents;
    documents.reserve(found.size());
    for (auto& [full_name, file] : found) {
        auto document =
            read_component_document(type, std::move(full_name), file, layout.root_element);
        if (!document) {
            return std::unexpected(std::move(document.error()));
        }
        documents.push_back(std::move(*document));
    }
    return documents;
}

} // namespace wrenfold
