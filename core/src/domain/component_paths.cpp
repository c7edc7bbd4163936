#include "domain/component_paths.h"

#include <unordered_map>

#include <fmt/format.h>

#include "domain/component_key_hash.h"
#include "domain/name_checks.h"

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
        if (!is_api_identifier(name)) {
            return std::nullopt;
        }
        return safe(fmt::format("flows/{}.flow-meta.xml", name));
    case LayoutKind::FolderFile:
        if (name.empty() || text_contains_char(name, '/') ||
            !check_safe_relative_path_strict(name)) {
            return std::nullopt;
        }
        return safe(fmt::format("{}/{}.{}-meta.xml", layout.folder, name, layout.suffix));
    case LayoutKind::ObjectSubfolderFile: {
        const auto parts = split_at_first_dot(name);
        if (!parts || parts->first.empty() || parts->second.empty() ||
            text_contains_char(parts->second, '.') || text_contains_char(parts->first, '/') ||
            text_contains_char(parts->second, '/')) {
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

namespace {

// The document a body edit of a component of this type and name would replace as a whole,
// whatever the state of its row: refused as NotWholeDocument or UnsafePath only. The path
// builders check the finished path themselves.
std::expected<std::string, DocumentEditRefusal> whole_document_path(MetadataType type,
                                                                    std::string_view name) {
    if (name.find("::") != std::string_view::npos) {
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

// A row's type and name as it holds them, to look up what was judged of them without a copy.
struct NameOfType {
    MetadataType metadata_type;
    std::string_view name;
};

struct JudgedNameHash {
    using is_transparent = void;
    std::size_t operator()(const ComponentKey& key) const noexcept {
        return ComponentKeyHash{}(key);
    }
    std::size_t operator()(const NameOfType& name) const noexcept {
        return component_key_hash(name.metadata_type, name.name);
    }
};

struct JudgedNameEqual {
    using is_transparent = void;
    bool operator()(const ComponentKey& left, const ComponentKey& right) const {
        return left == right;
    }
    bool operator()(const NameOfType& left, const ComponentKey& right) const {
        return left.metadata_type == right.metadata_type && left.name == right.name;
    }
    bool operator()(const ComponentKey& left, const NameOfType& right) const {
        return right.metadata_type == left.metadata_type && right.name == left.name;
    }
};

bool row_deploys_its_whole_document(const ComparisonRow& row) {
    return row.deployable && row.change != RowChange::NoChange && row.scope == DeployScope::Full;
}

} // namespace

std::expected<std::string, DocumentEditRefusal> editable_document_path(const ComparisonRow& row) {
    auto path = whole_document_path(row.metadata_type(), row.name());
    if (!path && path.error() == DocumentEditRefusal::NotWholeDocument) {
        return path;
    }
    if (!row_deploys_its_whole_document(row)) {
        return std::unexpected(DocumentEditRefusal::NotDeployable);
    }
    return path;
}

bool is_document_editable(const ComparisonRow& row) {
    // Asked for every row on every publication of the review screen: the cheap row flags first,
    // then whether the type and name give a safe path. That answer depends on the two alone, so
    // each publishing thread keeps it for the names it has judged instead of building and
    // checking the path again for every row each time.
    if (!row_deploys_its_whole_document(row)) {
        return false;
    }
    constexpr std::size_t kRememberedNames = 1 << 18;
    thread_local std::unordered_map<ComponentKey, bool, JudgedNameHash, JudgedNameEqual> judged;
    const NameOfType name{row.metadata_type(), row.name()};
    if (const auto found = judged.find(name); found != judged.end()) {
        return found->second;
    }
    const bool editable = whole_document_path(name.metadata_type, name.name).has_value();
    if (judged.size() >= kRememberedNames) {
        judged.clear();
    }
    judged.emplace(row.key(), editable);
    return editable;
}

} // namespace wrenfold
