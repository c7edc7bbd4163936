#include "domain/component_paths.h"

#include <algorithm>

#include <fmt/format.h>

#include "domain/ascii_text.h"
#include "domain/name_checks.h"
#include "domain/record_file_names.h"

namespace wrenfold {
namespace {

using LayoutKind = SourceLayout::Kind;

bool is_document_layout(LayoutKind kind) {
    switch (kind) {
    case LayoutKind::ObjectField:
    case LayoutKind::ObjectFolder:
    case LayoutKind::LayoutFile:
    case LayoutKind::FlowFile:
    case LayoutKind::FolderFile:
    case LayoutKind::ObjectSubfolderFile:
        return true;
    case LayoutKind::ContainerChild:
    case LayoutKind::CodeFile:
    case LayoutKind::BundleFolder:
        return false;
    }
    return false;
}

// The last line of defence for every builder: whatever the per-layout name checks let through,
// a finished path must stay inside the package folder and be a name Windows can hold.
std::optional<std::string> safe(std::string path) {
    if (!check_safe_relative_path_strict(path)) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> container_child_path(const SourceLayout& layout, std::string_view name) {
    if (layout.fixed_file_name) {
        if (text_contains_char(name, '.') || text_contains_char(name, '/') ||
            !check_safe_relative_path_strict(name)) {
            return std::nullopt;
        }
        return safe(fmt::format("{}/{}.{}-meta.xml", layout.folder, *layout.fixed_file_name,
                                layout.suffix));
    }
    const auto parts = split_at_first_dot(name);
    if (!parts || text_contains_char(parts->first, '/') ||
        !check_safe_relative_path_strict(parts->first) || !is_clean_name_segment(parts->second)) {
        return std::nullopt;
    }
    return safe(fmt::format("{}/{}.{}-meta.xml", layout.folder, parts->first, layout.suffix));
}

} // namespace

std::optional<std::string_view> container_file_stem(const SourceLayout& layout,
                                                    std::string_view file_name) {
    if (layout.kind != LayoutKind::ContainerChild || text_contains_char(file_name, '/')) {
        return std::nullopt;
    }
    const std::string ending = fmt::format(".{}-meta.xml", layout.suffix);
    if (file_name.size() <= ending.size() || !file_name.ends_with(ending)) {
        return std::nullopt;
    }
    const std::string_view stem = file_name.substr(0, file_name.size() - ending.size());
    if (!layout.fixed_file_name && text_contains_char(stem, '.')) {
        return std::nullopt;
    }
    return stem;
}

std::optional<std::string> component_metadata_path(const SourceLayout& layout,
                                                   std::string_view name) {
    switch (layout.kind) {
    case LayoutKind::ObjectField: {
        const auto parts = split_at_first_dot(name);
        if (!parts || parts->first.empty() || parts->second.empty() ||
            text_contains_char(name, '/')) {
            return std::nullopt;
        }
        return safe(
            fmt::format("objects/{}/fields/{}.field-meta.xml", parts->first, parts->second));
    }
    case LayoutKind::ObjectFolder:
        // A "/" would file the object in a folder of another name.
        if (name.empty() || text_contains_char(name, '/')) {
            return std::nullopt;
        }
        return safe(fmt::format("objects/{}/{}.object-meta.xml", name, name));
    case LayoutKind::LayoutFile:
        if (!is_valid_layout_name(name)) {
            return std::nullopt;
        }
        return safe(fmt::format("layouts/{}.layout-meta.xml", name));
    case LayoutKind::FlowFile:
        // Not only API identifiers: projects keep flows from before flows lost their version
        // number under names such as "Hello-1", which the Salesforce CLI reads as they are. Only
        // an org refuses such a name, and the retrieve check keeps it from being asked.
        if (name.empty() || text_contains_char(name, '/') ||
            !check_safe_relative_path_strict(name)) {
            return std::nullopt;
        }
        return safe(fmt::format("flows/{}.flow-meta.xml", name));
    case LayoutKind::FolderFile: {
        if (layout.record_named) {
            // A record's name is free text: its file name is made to hold it, and must still
            // fit every supported file system.
            std::string file = fmt::format("{}.{}-meta.xml", record_file_stem(name), layout.suffix);
            if (name.empty() || file.size() > kLongestFileName) {
                return std::nullopt;
            }
            return safe(fmt::format("{}/{}", layout.folder, file));
        }
        if (name.empty() || text_contains_char(name, '/') ||
            !check_safe_relative_path_strict(name)) {
            return std::nullopt;
        }
        return safe(fmt::format("{}/{}.{}-meta.xml", layout.folder, name, layout.suffix));
    }
    case LayoutKind::ObjectSubfolderFile: {
        const auto parts = split_at_first_dot(name);
        if (!parts || parts->first.empty() || parts->second.empty() ||
            (!layout.free_text_member && text_contains_char(parts->second, '.')) ||
            text_contains_char(parts->first, '/') || text_contains_char(parts->second, '/')) {
            return std::nullopt;
        }
        return safe(fmt::format("objects/{}/{}/{}.{}-meta.xml", parts->first, layout.folder,
                                parts->second, layout.suffix));
    }
    case LayoutKind::ContainerChild:
        return container_child_path(layout, name);
    case LayoutKind::CodeFile:
    case LayoutKind::BundleFolder:
        return std::nullopt;
    }
    return std::nullopt;
}

std::expected<std::string, ComponentPathRefusal> component_main_path(const SourceLayout& layout,
                                                                     std::string_view name) {
    std::optional<std::string> path;
    switch (layout.kind) {
    case LayoutKind::BundleFolder:
        return std::unexpected(ComponentPathRefusal::NotApplicable);
    case LayoutKind::CodeFile:
        if (!name.empty() && !text_contains_char(name, '/')) {
            path = safe(fmt::format("{}/{}.{}-meta.xml", layout.folder, name, layout.extension()));
        }
        break;
    default:
        path = component_metadata_path(layout, name);
        break;
    }
    if (!path) {
        return std::unexpected(ComponentPathRefusal::NoSafePath);
    }
    return std::move(*path);
}

std::optional<std::string> component_body_path(const SourceLayout& layout, std::string_view name) {
    if (is_document_layout(layout.kind)) {
        return component_metadata_path(layout, name);
    }
    return code_file_path(layout, name);
}

std::optional<std::string> code_file_path(const SourceLayout& layout, std::string_view name) {
    if (layout.kind != LayoutKind::CodeFile || name.empty() || text_contains_char(name, '/')) {
        return std::nullopt;
    }
    return safe(fmt::format("{}/{}.{}", layout.folder, name, layout.extension()));
}

std::optional<std::string> bundle_file_path(const SourceLayout& layout,
                                            std::string_view bundle_name,
                                            std::string_view relative_file) {
    if (layout.kind != LayoutKind::BundleFolder || bundle_name.empty() || relative_file.empty()) {
        return std::nullopt;
    }
    return safe(fmt::format("{}/{}/{}", layout.folder, bundle_name, relative_file));
}

bool is_bundle_tooling_file(std::string_view relative_file) {
    std::size_t start = 0;
    // Only folders count: a file named like one of them is a file of the bundle. The ignore file
    // that leaves them out matches without regard to ASCII letter case, so "__Tests__" is one of
    // them too and never reaches an org either.
    for (std::size_t slash = relative_file.find('/'); slash != std::string_view::npos;
         slash = relative_file.find('/', start)) {
        const std::string_view folder = relative_file.substr(start, slash - start);
        if (std::ranges::any_of(kBundleToolingFolders, [&](std::string_view tooling) {
                return equals_ignoring_ascii_case(folder, tooling);
            })) {
            return true;
        }
        start = slash + 1;
    }
    return false;
}

std::expected<std::string, DocumentEditRefusal> whole_document_path(MetadataType type,
                                                                    std::string_view name) {
    // Record kinds have no metadata layout: their records are no document of the project.
    if (name.find("::") != std::string_view::npos || type.tag() == MetadataType::Tag::DataRecord) {
        return std::unexpected(DocumentEditRefusal::NotWholeDocument);
    }
    const auto& layout = type.descriptor().source_layout;
    const bool document = is_document_layout(layout.kind);
    if (!document && layout.kind != LayoutKind::CodeFile) {
        return std::unexpected(DocumentEditRefusal::NotWholeDocument);
    }
    auto path = document ? component_metadata_path(layout, name) : code_file_path(layout, name);
    if (!path) {
        return std::unexpected(DocumentEditRefusal::UnsafePath);
    }
    return std::move(*path);
}

bool has_whole_document_path(MetadataType type, std::string_view name) {
    return whole_document_path(type, name).has_value();
}

} // namespace wrenfold
