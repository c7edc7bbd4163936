#include "app/comparison/row_building.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/comparison/component_comparison.h"
#include "app/comparison/deployability_verdicts.h"
#include "app/comparison/expansion_steps.h"
#include "app/comparison/replacement_verdict.h"
#include "app/comparison/row_restriction.h"
#include "app/comparison/session_creation.h"
#include "app/comparison/source_roots.h"
#include "data/constraint_model_document.h"
#include "data/product_bundle_document.h"
#include "dependency/row_dependencies.h"
#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "git/replacement_paths.h"
#include "metadata/layout_element_rows.h"
#include "metadata/property_differences.h"
#include "model/comparison_notes.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

// Which sides of a comparison are orgs. An org side holds no bundle tooling files; an org target
// takes a component only under a name its type allows (the package deploy refuses the whole
// package otherwise), where a repository takes any name it can hold as a file.
enum class ComparedSides : std::uint8_t {
    OrgToOrg,
    OrgToRepository,
    RepositoryToOrg,
    RepositoryToRepository,
};

constexpr bool source_is_org(ComparedSides sides) {
    return sides == ComparedSides::OrgToOrg || sides == ComparedSides::OrgToRepository;
}

constexpr bool target_is_org(ComparedSides sides) {
    return sides == ComparedSides::OrgToOrg || sides == ComparedSides::RepositoryToOrg;
}

ComparedSides compared_sides(const SideSelection& source, const SideSelection& target) {
    if (source.is_org()) {
        return target.is_org() ? ComparedSides::OrgToOrg : ComparedSides::OrgToRepository;
    }
    return target.is_org() ? ComparedSides::RepositoryToOrg : ComparedSides::RepositoryToRepository;
}

struct TypeRowsInput {
    const ComponentSelection& working;
    const Workspace& workspace;
    const std::set<std::string>& missing_target_objects;
    bool layout_by_elements = false;
    // Selected components a project holds but its reader could not take, with the reason.
    std::map<ComponentKey, std::string>& unreadable;
    // The selected owner names the source gave a document for, by type.
    std::set<ComponentKey>& source_owner_names;
    ComparedSides sides;
    const std::map<std::string, std::string>& source_repository_paths;
    const std::map<std::string, std::string>& target_repository_paths;
};

// An org never holds the tooling files a repository keeps in its bundles
// (`is_bundle_tooling_file`), so where an org is a side they are no difference: an org target is
// never sent the source's (the package is written from the row's document), and an org source
// leaves the branch's in place (the branch writer's sweep passes over them).
void drop_bundle_tooling_files(std::vector<ComponentDocument>& documents) {
    for (ComponentDocument& document : documents) {
        std::erase_if(document.bundle_files,
                      [](const auto& file) { return is_bundle_tooling_file(file.first); });
    }
}

AppResult<std::vector<ComponentDocument>>
read_selected(const AppPorts& ports, MetadataType type, const TypeDescriptor& descriptor,
              const std::set<std::string>& names, const std::filesystem::path& folder,
              const std::map<std::string, std::string>& repository_paths,
              std::map<ComponentKey, std::string>& unreadable) {
    auto read = ports.local_document_reader(type, folder, repository_paths);
    if (!read) {
        return std::unexpected(std::move(read.error()));
    }
    for (auto& [name, reason] : read->unreadable) {
        if (names.contains(copy_component_name(descriptor, name))) {
            ComponentKey key{type, name};
            unreadable.try_emplace(key, not_compared_text(key, reason));
        }
    }
    return select_documents_by_owner(std::move(read->documents), descriptor, names);
}

// Steps shared by both builders: every selected type compared from both projects, then the
// verdict passes over the whole list.
AppResult<std::vector<ComparisonRow>> build_type_rows(const AppPorts& ports,
                                                      const TypeRowsInput& input,
                                                      DependencyWarnings& warnings,
                                                      const CancelCheck& cancel) {
    const std::filesystem::path source_folder = input.workspace.source_project() / kPackageFolder;
    const std::filesystem::path target_folder = input.workspace.target_project() / kPackageFolder;
    static const std::set<std::string> kNoObjects;
    std::vector<ComparisonRow> rows;
    for (const auto& [type, names] : input.working) {
        const TypeDescriptor& descriptor = type.descriptor();
        if (auto checked = cancel_check(cancel); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        const bool bundle = descriptor.source_layout.kind == SourceLayout::Kind::BundleFolder;
        auto source = read_selected(ports, type, descriptor, names, source_folder,
                                    input.source_repository_paths, input.unreadable);
        if (!source) {
            return std::unexpected(std::move(source.error()));
        }
        if (bundle && target_is_org(input.sides)) {
            drop_bundle_tooling_files(*source);
        }
        for (const ComponentDocument& document : *source) {
            input.source_owner_names.emplace(type, copy_component_name(descriptor, document.name));
        }
        if (auto checked = cancel_check(cancel); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        auto target = read_selected(ports, type, descriptor, names, target_folder,
                                    input.target_repository_paths, input.unreadable);
        if (!target) {
            return std::unexpected(std::move(target.error()));
        }
        if (bundle && source_is_org(input.sides)) {
            drop_bundle_tooling_files(*target);
        }
        if (auto checked = cancel_check(cancel); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        std::vector<ComparisonRow> type_rows;
        if (input.layout_by_elements && type == MetadataType::Layout) {
            // The element rows carry their layout's whole document already: the deploy merges
            // the element into it and the dependency discovery reads it.
            LayoutElementRows elements = build_layout_element_rows(*source, *target);
            type_rows = std::move(elements.rows);
            // Through the list's own rules: a large set of layouts must not grow the list past
            // its bound or repeat a text.
            for (std::string& warning : elements.warnings) {
                push_dependency_warning(warnings, std::move(warning));
            }
        } else {
            auto compared = ports.record_name_selection(
                descriptor, std::move(*source), *target,
                descriptor.parent_type ? input.missing_target_objects : kNoObjects);
            if (!compared) {
                return std::unexpected(std::move(compared.error()));
            }
            type_rows = std::move(*compared);
        }
        if (!descriptor.deploys_as_metadata) {
            for (ComparisonRow& row : type_rows) {
                row.deployable = false;
                row.block_reason =
                    fmt::format("{} deployment is not supported yet.", descriptor.api_type_name);
            }
        }
        std::move(type_rows.begin(), type_rows.end(), std::back_inserter(rows));
    }
    mark_unsupported_object_rows(rows);
    mark_standard_profiles_undeployable(rows);
    mark_missing_package_objects(rows);
    mark_unsafe_path_rows(rows, input.layout_by_elements);
    if (target_is_org(input.sides)) {
        mark_invalid_name_rows(rows, input.layout_by_elements);
    }
    return rows;
}

bool takes_permission_rows(MetadataType type) {
    if (type == MetadataType::CustomObject || type == MetadataType::PlatformEvent ||
        type == MetadataType::ApexClass || type == MetadataType::ApexPage) {
        return !type.descriptor().parent_type;
    }
    if (type.tag() != MetadataType::Tag::Generic) {
        return false;
    }
    const TypeDescriptor& descriptor = type.descriptor();
    return (descriptor.api_type_name == "CustomTab" || descriptor.api_type_name == "RecordType") &&
           !descriptor.parent_type;
}

// Rows added after the types' rows go to their place in key order.
void sort_rows_by_key(std::vector<ComparisonRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const ComparisonRow& a, const ComparisonRow& b) {
        return a.key() < b.key();
    });
}

// A selected component whose metadata the source lacks still lets its permissions travel.
void add_permission_rows(std::vector<ComparisonRow>& rows, const ComponentSelection& working) {
    bool added = false;
    std::set<ComponentKey> with_row;
    for (const ComparisonRow& row : rows) {
        if (takes_permission_rows(row.metadata_type())) {
            with_row.insert(row.key());
        }
    }
    for (const auto& [type, names] : working) {
        if (!takes_permission_rows(type)) {
            continue;
        }
        for (const std::string& name : names) {
            ComponentKey key{type, name};
            if (with_row.contains(key)) {
                continue;
            }
            ComparisonRow row;
            row.component = RowDocument::for_key(std::move(key));
            row.deployable = true;
            row.change = RowChange::NoChange;
            row.scope = DeployScope::PermissionsOnly;
            rows.push_back(std::move(row));
            added = true;
        }
    }
    if (added) {
        sort_rows_by_key(rows);
    }
}

bool is_record_document_row(const ComparisonRow& row) {
    return row.metadata_type() == MetadataType::ProductBundle ||
           row.metadata_type() == MetadataType::ConstraintModel;
}

void decide_record_rows(std::vector<ComparisonRow>& rows, const BundleDocumentOutcome& bundles,
                        OrgProductionStatus target_class, bool allow_best_effort_on_production) {
    for (ComparisonRow& row : rows) {
        if (!is_record_document_row(row)) {
            continue;
        }
        const auto block = [&row](std::string reason) {
            row.deployable = false;
            row.block_reason = std::move(reason);
        };
        if (const auto found = bundles.component_failures.find(row.key());
            found != bundles.component_failures.end()) {
            block(found->second);
        } else if (const auto type_failure = bundles.type_failures.find(row.metadata_type());
                   type_failure != bundles.type_failures.end()) {
            block(type_failure->second);
        } else if (target_class == OrgProductionStatus::Production &&
                   !allow_best_effort_on_production) {
            block(std::string(kProductionRecordsText));
        } else if (target_class == OrgProductionStatus::Unknown) {
            block(std::string(kUnconfirmedRecordsText));
        } else {
            row.deployable = true;
            row.block_reason.reset();
            row.scope = DeployScope::Records;
        }
    }
}

// A selected record component that no file could hold still shows, blocked by its failure: the
// user learns why it is missing instead of finding nothing.
void add_undocumented_record_rows(std::vector<ComparisonRow>& rows,
                                  const BundleDocumentOutcome& bundles,
                                  const ComponentSelection& working) {
    bool added = false;
    for (const auto& [key, models] : bundles.undocumented) {
        const auto selected = working.find(key.metadata_type);
        const auto failure = bundles.component_failures.find(key);
        if (selected == working.end() || !selected->second.contains(key.name) ||
            failure == bundles.component_failures.end() ||
            std::ranges::any_of(rows, [&](const ComparisonRow& row) { return row.key() == key; })) {
            continue;
        }
        ComparisonRow row;
        row.component = RowDocument::for_key(key);
        row.change = RowChange::NoChange;
        row.deployable = false;
        row.block_reason = failure->second;
        rows.push_back(std::move(row));
        added = true;
    }
    if (added) {
        sort_rows_by_key(rows);
    }
}

// A deployable constraint model carries its expression set definition and versions itself.
void block_model_expression_sets(std::vector<ComparisonRow>& rows) {
    std::set<std::string> models;
    std::set<std::string> versions;
    bool any = false;
    for (const ComparisonRow& row : rows) {
        if (row.metadata_type() != MetadataType::ConstraintModel || !row.deployable) {
            continue;
        }
        any = true;
        models.insert(row.name());
        std::set<std::string> listed = data::constraint_model_version_names(row.component->text);
        versions.insert(listed.begin(), listed.end());
    }
    if (!any) {
        return;
    }
    for (ComparisonRow& row : rows) {
        if (row.metadata_type().tag() == MetadataType::Tag::DataRecord) {
            continue;
        }
        const std::string_view api_type = row.metadata_type().descriptor().api_type_name;
        const bool definition =
            api_type == "ExpressionSetDefinition" && models.contains(row.name());
        const bool version =
            api_type == "ExpressionSetDefinitionVersion" && versions.contains(row.name());
        if (definition || version) {
            row.deployable = false;
            row.block_reason = std::string(kDeployedByModelText);
        }
    }
}

void warn_missing_tagging_models(const std::vector<ComparisonRow>& rows,
                                 DependencyWarnings& warnings) {
    std::set<std::string> models;
    for (const ComparisonRow& row : rows) {
        if (row.metadata_type() == MetadataType::ConstraintModel) {
            models.insert(row.name());
        }
    }
    for (const ComparisonRow& row : rows) {
        if (row.metadata_type() != MetadataType::ProductBundle) {
            continue;
        }
        for (const std::string& model : data::tagging_model_names(row.component->text)) {
            if (!models.contains(model)) {
                push_dependency_warning(
                    warnings, fmt::format("Product bundle {} is tagged by constraint model {}, "
                                          "which is not in this comparison.",
                                          row.name(), model));
            }
        }
    }
}

// A kept bundle keeps the models it tags, each named after the first bundle that tags it; a
// bundle without a document keeps those its orgs named.
void add_tagging_model_blocks(const std::vector<ComparisonRow>& rows,
                              const BundleDocumentOutcome& bundles, BlockedDependencies& blocked) {
    std::map<ComponentKey, ComponentKey> first_bundle;
    for (const auto& [bundle, models] : collect_bundle_models(rows)) {
        for (const ComponentKey& model : models) {
            first_bundle.try_emplace(model, bundle);
        }
    }
    for (const auto& [bundle, models] : bundles.undocumented) {
        for (const std::string& model : models) {
            first_bundle.try_emplace(ComponentKey{MetadataType::ConstraintModel, model}, bundle);
        }
    }
    for (auto& [model, bundle] : first_bundle) {
        blocked.try_emplace(model, bundle);
    }
}

// A component that a side could not copy or read is never deployed from what the other side
// alone shows; the reason names it, also when no row was made for it.
void block_unreadable_components(std::vector<ComparisonRow>& rows,
                                 const std::map<ComponentKey, std::string>& unreadable,
                                 DependencyWarnings& warnings) {
    if (unreadable.empty()) {
        return;
    }
    for (ComparisonRow& row : rows) {
        if (const auto found = unreadable.find(row.key()); found != unreadable.end()) {
            row.deployable = false;
            row.block_reason = found->second;
        }
    }
    for (const auto& [key, reason] : unreadable) {
        push_dependency_warning(warnings, reason);
    }
}

// The components an org sent that the CLI did not write join the unreadable ones: their side
// would otherwise read as lacking them ("not found" in the source, a missing target).
void add_unwritten_components(RowsInput& input) {
    for (const auto& [side, components] : {std::pair{"source", &input.unwritten_source},
                                           std::pair{"target", &input.unwritten_target}}) {
        for (const auto& [type_name, name] : *components) {
            const auto type = metadata_type_from_api_type_name(type_name);
            if (!type) {
                continue;
            }
            ComponentKey key{*type, name};
            std::string reason = not_compared_text(
                key, fmt::format("The {} org sent it, but the Salesforce CLI did not write its "
                                 "files.",
                                 side));
            input.unreadable_components.try_emplace(std::move(key), std::move(reason));
        }
    }
}

// The first step of both builders: a look at the cancellation, then the rows of every selected
// type.
AppResult<std::vector<ComparisonRow>> first_type_rows(const AppPorts& ports, RowsInput& input,
                                                      ComparedSides sides,
                                                      const CancelCheck& cancel) {
    if (auto checked = cancel_check(cancel); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    add_unwritten_components(input);
    auto rows =
        build_type_rows(ports,
                        TypeRowsInput{*input.working, *input.workspace,
                                      input.missing_target_objects, input.layout_by_elements,
                                      input.unreadable_components, input.source_owner_names, sides,
                                      input.source_repository_paths, input.target_repository_paths},
                        input.warnings, cancel);
    if (rows) {
        block_unreadable_components(*rows, input.unreadable_components, input.warnings);
    }
    return rows;
}

// The first ten names as given (byte order, from a selection's sets) joined by ", ", and
// " (and {} more)" for the rest: the lists of the selection's notes.
std::string first_names_text(const std::vector<std::string_view>& names) {
    constexpr std::size_t kNamedAtMost = 10;
    const std::size_t shown = std::min(names.size(), kNamedAtMost);
    std::string text = fmt::format("{}", fmt::join(names.begin(), names.begin() + shown, ", "));
    if (names.size() > shown) {
        text += fmt::format(" (and {} more)", names.size() - shown);
    }
    return text;
}

// The names left out because the CLI cannot be asked for them, one note per type.
void note_unaskable_names(const ComponentSelection& unaskable, DependencyWarnings& warnings) {
    for (const auto& [type, names] : unaskable) {
        const std::vector<std::string_view> listed(names.begin(), names.end());
        push_dependency_warning(
            warnings, fmt::format("{} whose names cannot be asked of the CLI, so without "
                                  "a row: {}.",
                                  type.descriptor().plural_label, first_names_text(listed)));
    }
}

// The object a row belongs to: an object folder's own row, or a field's or another object
// child's ("{object}.{member}"); none for a row of any other type.
std::optional<std::string_view> object_of_row(const ComparisonRow& row) {
    const MetadataType type = row.metadata_type();
    if (type.tag() == MetadataType::Tag::DataRecord) {
        return std::nullopt;
    }
    if (is_object_folder_type(type)) {
        return std::string_view(row.name());
    }
    if (type == MetadataType::CustomField || is_object_subfolder_type(type)) {
        if (const auto parts = split_at_first_dot(row.name())) {
            return parts->first;
        }
    }
    return std::nullopt;
}

// The names a repository side keeps under a path some file systems cannot hold (a trailing ".",
// a "\"), one note per type, each with that path: nothing of them was copied, so they have no
// row, and the user learns which file to rename.
void note_unholdable_names(const std::map<ComponentKey, std::string>& unholdable,
                           DependencyWarnings& warnings) {
    std::map<MetadataType, std::vector<std::string>> by_type;
    for (const auto& [key, path] : unholdable) {
        by_type[key.metadata_type].push_back(fmt::format("{} ({})", key.name, path));
    }
    for (const auto& [type, named] : by_type) {
        const std::vector<std::string_view> listed(named.begin(), named.end());
        push_dependency_warning(
            warnings, fmt::format("{} kept under file names some file systems cannot hold, so "
                                  "without a row: {}.",
                                  type.descriptor().plural_label, first_names_text(listed)));
    }
}

// What the source keeps of each of `objects` in an object's folder under types a pick under
// "Objects & Custom Fields" does not compare: a custom metadata type or platform event (such a
// pick compares its fields alone), and the object sub-folder types (an object the project knows
// by its list views alone). Each name's types in type order; read through the port the rows were
// read through, and a type that cannot be read tells nothing.
std::map<std::string_view, std::vector<MetadataType>>
types_kept_for_objects(const AppPorts& ports, const std::filesystem::path& source_folder,
                       const std::map<std::string, std::string>& repository_paths,
                       const std::vector<std::string_view>& objects) {
    std::map<std::string_view, std::vector<MetadataType>> kept;
    if (objects.empty()) {
        return kept;
    }
    for (const MetadataType type : all_metadata_types()) {
        if (type.tag() == MetadataType::Tag::DataRecord) {
            continue;
        }
        const bool object_kind = is_object_folder_type(type) && type != MetadataType::CustomObject;
        if (!object_kind && !is_object_subfolder_type(type)) {
            continue;
        }
        std::set<std::string_view> wanted;
        for (const std::string_view object : objects) {
            if (!object_kind || accepts_object_name(type, object)) {
                wanted.insert(object);
            }
        }
        if (wanted.empty()) {
            continue;
        }
        auto read = ports.local_document_reader(type, source_folder, repository_paths);
        if (!read) {
            continue;
        }
        std::set<std::string_view> found;
        for (const ComponentDocument& document : read->documents) {
            // A sub-folder type's name is "{object}.{member}", an object kind's the object's.
            const std::string_view name = document.name;
            const std::string_view owner = object_kind ? name : name.substr(0, name.find('.'));
            if (const auto object = wanted.find(owner); object != wanted.end()) {
                found.insert(*object);
            }
        }
        for (const std::string_view object : found) {
            kept[object].push_back(type);
        }
    }
    return kept;
}

// A selected name that ends with no row must not vanish without a word: one note per type names
// those the source gave no document for. Names already named as not compared stay out, and so do
// names with a row (a permission row stands for a component whose metadata the source lacks) and
// names the source holds without a row of their own (a layout compared by elements that has no
// differing element); a type whose rows are all blocked has a note of its own already.
//
// A name picked under "Objects & Custom Fields" is requested twice, as the object's fields and as
// the object itself (`sync_object_selection_from_fields`): an object the project extends by
// fields alone has no object row, and one without fields no field row, yet both are there. Such a
// name is accounted for when any row belongs to its object (or the source held either half); one
// the source keeps only under other types (`types_kept_for_objects`) is named with them, and one
// truly missing is named once, under the picker's label.
void note_selected_without_row(const AppPorts& ports, const std::vector<ComparisonRow>& rows,
                               const RowsInput& input,
                               const std::map<MetadataType, std::string>& blocked_types,
                               DependencyWarnings& warnings) {
    const ComponentSelection& requested = *input.requested;
    const std::map<ComponentKey, std::string>& unreadable = input.unreadable_components;
    const std::set<ComponentKey>& source_owner_names = input.source_owner_names;
    std::set<ComponentKey> with_row;
    std::set<std::string_view> objects_with_rows;
    for (const ComparisonRow& row : rows) {
        with_row.insert(row.key());
        if (const auto object = object_of_row(row)) {
            objects_with_rows.insert(*object);
        }
    }
    const auto accounted = [&](const ComponentKey& key) {
        return with_row.contains(key) || source_owner_names.contains(key) ||
               unreadable.contains(key);
    };
    static const std::set<std::string> kNoPicks;
    const auto fields = requested.find(MetadataType::CustomField);
    const std::set<std::string>& object_picks =
        fields == requested.end() ? kNoPicks : fields->second;
    const auto accounted_object = [&](const std::string& name) {
        return objects_with_rows.contains(name) ||
               accounted(ComponentKey{MetadataType::CustomField, name}) ||
               accounted(ComponentKey{MetadataType::CustomObject, name});
    };
    for (const auto& [type, names] : requested) {
        if (blocked_types.contains(type)) {
            continue;
        }
        // The object half of a pick is told with its fields half.
        const bool object_half = type == MetadataType::CustomObject;
        const bool picked_objects = type == MetadataType::CustomField;
        std::vector<std::string_view> missing;
        for (const std::string& name : names) {
            if (object_half && object_picks.contains(name)) {
                continue;
            }
            const bool found =
                picked_objects ? accounted_object(name) : accounted(ComponentKey{type, name});
            if (!found) {
                missing.push_back(name);
            }
        }
        if (picked_objects && input.workspace) {
            const auto kept =
                types_kept_for_objects(ports, input.workspace->source_project() / kPackageFolder,
                                       input.source_repository_paths, missing);
            std::vector<std::string> described;
            for (const auto& [object, types] : kept) {
                std::vector<std::string_view> labels;
                for (const MetadataType kept_type : types) {
                    labels.push_back(plural_label_of(kept_type));
                }
                described.push_back(fmt::format("{} ({})", object, fmt::join(labels, ", ")));
            }
            std::erase_if(missing, [&](std::string_view name) { return kept.contains(name); });
            if (!described.empty()) {
                push_dependency_warning(
                    warnings,
                    fmt::format("{} selected that the source keeps only as components listed "
                                "under other types, so without a row here: {}.",
                                plural_label_of(type),
                                first_names_text({described.begin(), described.end()})));
            }
        }
        if (!missing.empty()) {
            push_dependency_warning(
                warnings,
                fmt::format("{} selected but not found in the source, so without a row: "
                            "{}.",
                            picked_objects ? plural_label_of(type) : type.descriptor().plural_label,
                            first_names_text(missing)));
        }
    }
}

// Where a deploy into a git branch writes the files of the row's bundle, which the branch keeps
// already (`target_repository_paths`: the target's files below a source folder to their paths in
// the branch): each file below the folder of the branch's copy, but for the bundle's metadata file.
// None when the branch's copy is not found there.
std::vector<std::string>
kept_bundle_files(const ComparisonRow& row, const std::filesystem::path& source_folder,
                  const std::map<std::string, std::string>& target_repository_paths) {
    const std::vector<RowSourceFile> files = row_source_files(row, source_folder);
    if (files.empty()) {
        return {};
    }
    // The bundle's document is its folder, whose files follow.
    const std::string folder = files.front().relative + "/";
    std::optional<std::string> root;
    for (auto next = target_repository_paths.lower_bound(folder);
         !root && next != target_repository_paths.end() && next->first.starts_with(folder);
         ++next) {
        root = source_root_of(next->second, next->first);
    }
    if (!root) {
        return {};
    }
    std::vector<std::string> paths;
    for (auto file = files.begin() + 1; file != files.end(); ++file) {
        const bool metadata_file = file->relative.starts_with(folder) &&
                                   file->relative.find('/', folder.size()) == std::string::npos &&
                                   file->relative.ends_with("-meta.xml");
        if (!metadata_file) {
            paths.push_back(fmt::format("{}/{}", *root, file->relative));
        }
    }
    return paths;
}

// A component the comparison would add to a git branch is refused at the review when the
// branch's .forceignore leaves out one of the files the CLI resolves it from where the deployment
// would write it, as the deployment would then refuse it: its metadata file and its code file, a
// bundle's metadata file, or the file of the container a member (a custom label) joins. A
// bundle's other files being left out refuses nothing: the row of a bundle the branch keeps names
// them, as the deployment's outcome will.
AppResult<void> mark_left_out_additions(const AppPorts& ports, const RunRowsInput& input,
                                        std::vector<ComparisonRow>& rows,
                                        const CancelCheck& cancel) {
    if (!input.target.is_git() || !input.workspace) {
        return {};
    }
    const std::filesystem::path source_folder = input.workspace->source_project() / kPackageFolder;
    const std::map<ComponentKey, std::string> roots =
        input.source.is_git() ? source_roots_of(rows, input.source_repository_paths, source_folder)
                              : std::map<ComponentKey, std::string>();
    std::vector<AddedComponentFiles> components;
    std::vector<std::size_t> offered;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ComparisonRow& row = rows[i];
        const SourceLayout& layout = row.metadata_type().descriptor().source_layout;
        if (row.deployable && row.change == RowChange::Update &&
            row.scope != DeployScope::PermissionsOnly &&
            layout.kind == SourceLayout::Kind::BundleFolder) {
            AddedComponentFiles kept;
            kept.kept_bundle_files =
                kept_bundle_files(row, source_folder, input.target_repository_paths);
            if (!kept.kept_bundle_files.empty()) {
                components.push_back(std::move(kept));
                offered.push_back(i);
            }
            continue;
        }
        if (!row.deployable || row.change != RowChange::Add ||
            row.scope == DeployScope::PermissionsOnly) {
            continue;
        }
        AddedComponentFiles added;
        if (layout.kind == SourceLayout::Kind::ContainerChild) {
            auto container = component_main_path(layout, row.name());
            if (!container) {
                continue;
            }
            added.own_files.push_back(std::move(*container));
            added.container_member = true;
            components.push_back(std::move(added));
            offered.push_back(i);
            continue;
        }
        const bool bundle = layout.kind == SourceLayout::Kind::BundleFolder;
        std::optional<std::string> folder;
        for (RowSourceFile& file : row_source_files(row, source_folder)) {
            if (!bundle) {
                added.own_files.push_back(std::move(file.relative));
            } else if (!folder) {
                folder = file.relative + "/";
            } else if (file.relative.starts_with(*folder) &&
                       file.relative.find('/', folder->size()) == std::string::npos &&
                       file.relative.ends_with("-meta.xml")) {
                added.own_files.push_back(std::move(file.relative));
            } else {
                added.other_files.push_back(std::move(file.relative));
            }
        }
        if (added.own_files.empty()) {
            continue;
        }
        if (const auto root = roots.find(row.key()); root != roots.end()) {
            added.source_root = root->second;
        }
        components.push_back(std::move(added));
        offered.push_back(i);
    }
    if (components.empty()) {
        return {};
    }
    auto refused = ports.git_left_out_additions(input.target.as_git(), components, cancel);
    if (!refused) {
        return std::unexpected(std::move(refused.error()));
    }
    for (std::size_t k = 0; k < offered.size() && k < refused->size(); ++k) {
        ComparisonRow& row = rows[offered[k]];
        AdditionVerdict& verdict = (*refused)[k];
        if (verdict.refusal) {
            row.deployable = false;
            row.block_reason = std::move(*verdict.refusal);
        } else if (verdict.unwritten) {
            row.unwritten_files = std::move(*verdict.unwritten);
        }
    }
    return {};
}

// The last step of both builders: the session of the finished rows.
AppResult<std::shared_ptr<ComparisonSession>>
finish_session(const AppPorts& ports, RowsInput& input, SideSelection source, SideSelection target,
               std::vector<ComparisonRow> rows, RowDependencies found,
               OrgProductionStatus target_class,
               const std::map<MetadataType, std::string>& blocked_types) {
    note_unaskable_names(input.unaskable, input.warnings);
    note_selected_without_row(ports, rows, input, blocked_types, input.warnings);
    ComparisonResult result;
    result.source = std::move(source);
    result.target = std::move(target);
    if (result.source.is_git() && result.target.is_git() && input.workspace) {
        result.source_roots = source_roots_of(rows, input.source_repository_paths,
                                              input.workspace->source_project() / kPackageFolder);
        result.executable_files =
            executable_files_of(rows, input.source_executable_paths,
                                input.workspace->source_project() / kPackageFolder);
    }
    result.rows = std::move(rows);
    result.workspace = std::move(input.workspace);
    result.dependency_warnings = std::move(input.warnings);
    result.dependency_edges = std::move(found.edges);
    result.unresolved_dependencies = std::move(found.unresolved);
    result.target_classification = target_class;
    result.api_version = std::move(input.api_version);
    result.allow_best_effort_on_production = input.allow_best_effort_on_production;
    result.retry_unexpected_errors_alone = input.retry_unexpected_errors_alone;
    return create_comparison_session(std::move(result));
}

} // namespace

AppResult<std::shared_ptr<ComparisonSession>>
build_org_comparison_rows(const AppPorts& ports, OrgRowsInput input, const CancelCheck& cancel) {
    auto built = first_type_rows(ports, input, ComparedSides::OrgToOrg, cancel);
    if (!built) {
        return std::unexpected(std::move(built.error()));
    }
    std::vector<ComparisonRow> rows = std::move(*built);
    add_permission_rows(rows, *input.working);

    auto target_class = classify_target_org(ports.org_info, input.target, cancel);
    if (!target_class) {
        return std::unexpected(std::move(target_class.error()));
    }
    add_undocumented_record_rows(rows, input.bundles, *input.working);
    decide_record_rows(rows, input.bundles, *target_class, input.allow_best_effort_on_production);
    block_model_expression_sets(rows);
    warn_missing_tagging_models(rows, input.warnings);
    if (auto checked = cancel_check(cancel); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    RowDependencies found = discover_row_dependencies(rows, input.accumulated,
                                                      input.missing_target_objects, input.warnings);
    BlockedDependencies blocked = collect_blocked_dependencies(rows, found.document_pairs);
    add_tagging_model_blocks(rows, input.bundles, blocked);
    restrict_rows_to_selection(rows, *input.requested, found.edges, found.unresolved, blocked);

    SideSelection source{
        make_org_entry(input.source_alias, input.source->username, input.source->org_id)};
    SideSelection target{
        make_org_entry(input.target_alias, input.target->username, input.target->org_id)};
    return finish_session(ports, input, std::move(source), std::move(target), std::move(rows),
                          std::move(found), *target_class, input.bundles.type_failures);
}

AppResult<std::shared_ptr<ComparisonSession>>
build_comparison_rows(const AppPorts& ports, RunRowsInput input, const CancelCheck& cancel) {
    auto built = first_type_rows(ports, input, compared_sides(input.source, input.target), cancel);
    if (!built) {
        return std::unexpected(std::move(built.error()));
    }
    std::vector<ComparisonRow> rows = std::move(*built);
    mark_bundles_with_unnamed_files(rows, input.bundles_with_unnamed_files);
    mark_metadata_api_held_rows(rows, input.target_metadata_api_files,
                                input.target_metadata_api_leftovers);
    if (auto marked = mark_left_out_additions(ports, input, rows, cancel); !marked) {
        return std::unexpected(std::move(marked.error()));
    }
    if (input.source.is_git() && input.target.is_org()) {
        const std::vector<std::string> project_folders = git::cli_project_folders(
            input.source_repository_folder, platform::path_from_text(input.source.as_git().path));
        mark_replaced_text_rows(rows, input.source_replacements, input.source_repository_paths,
                                input.workspace->source_project() / kPackageFolder, project_folders,
                                input.warnings);
    }
    if (auto checked = cancel_check(cancel); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    RowDependencies found = discover_row_dependencies(rows, input.accumulated,
                                                      input.missing_target_objects, input.warnings);
    BlockedDependencies blocked = collect_blocked_dependencies(rows, found.document_pairs);
    restrict_rows_to_selection(rows, *input.requested, found.edges, found.unresolved, blocked);

    // A git target has no org to ask and stays unconfirmed.
    const OrgSummary* target_org = input.target.is_org() ? &input.target.as_org() : nullptr;
    auto target_class = classify_target_org(ports.org_info, target_org, cancel);
    if (!target_class) {
        return std::unexpected(std::move(target_class.error()));
    }
    SideSelection source = std::move(input.source);
    SideSelection target = std::move(input.target);
    note_unholdable_names(input.unholdable, input.warnings);
    // A run holds no Revenue Cloud record types, so no type of them is blocked.
    return finish_session(ports, input, std::move(source), std::move(target), std::move(rows),
                          std::move(found), *target_class, {});
}

} // namespace wrenfold
