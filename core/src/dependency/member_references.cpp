#include "dependency/member_references.h"

#include <array>

#include <fmt/format.h>

#include "dependency/reference_reading.h"
#include "domain/name_checks.h"
#include "domain/unicode_text.h"
#include "metadata/permissions/permission_set_group_filter.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

constexpr std::array<std::string_view, 1> kCustomMetadataRoot{"CustomMetadata"};

struct RecordHooks {
    CustomMetadataRecordReferences references;

    void open(std::span<const ReferenceElement> ancestors, const ReferenceElement& element,
              bool empty, ReferenceCapture& capture) {
        capture.stop(); // a field that holds a child element yields nothing
        if (!empty && element.metadata_path && ancestors.size() == 2 && ancestors[1].is("values") &&
            element.local_name == "field") {
            capture.start(1);
        }
    }

    void close(std::span<const ReferenceElement>, const ReferenceElement&,
               ReferenceCapture& capture) {
        if (capture.active()) {
            const std::string_view field = trim_white_space(capture.text());
            if (field.ends_with("__c") && !matches_namespaced_custom_name(field)) {
                references.field_names.insert(
                    fmt::format("{}.{}", references.type_object_name, field));
            }
        }
        capture.stop();
    }
};

std::string record_warning(std::string_view record_name, const FieldReadError& error) {
    if (error.detail.find("must be Type.Record") != std::string::npos) {
        return fmt::format("Custom Metadata record name '{}' is not of the form Type.Record; its "
                           "dependencies were not followed.",
                           record_name);
    }
    return could_not_parse_warning(kCustomMetadataRecordKind, record_name);
}

} // namespace

std::expected<CustomMetadataRecordReferences, FieldReadError>
read_custom_metadata_record_references(std::string_view record_name, std::string_view text) {
    const auto parts = split_at_first_dot(record_name);
    if (!parts || parts->first.empty() || parts->second.empty()) {
        return std::unexpected(invalid_document_error(platform::path_from_text(record_name),
                                                      std::string(kRecordNameFormMessage)));
    }
    RecordHooks hooks;
    hooks.references.type_object_name = fmt::format("{}__mdt", parts->first);
    const ReferencePassRoot root{kCustomMetadataRoot, "root element must be CustomMetadata"};
    if (auto read = run_reference_pass(record_name, text, root, hooks); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return std::move(hooks.references);
}

std::expected<CustomMetadataRecordReferences, FieldReadError>
read_custom_metadata_record_or_warn(std::string_view record_name, std::string_view text,
                                    DependencyWarnings& warnings) {
    auto references = read_custom_metadata_record_references(record_name, text);
    if (!references) {
        push_dependency_warning(warnings, record_warning(record_name, references.error()));
    }
    return references;
}

std::vector<ComponentKey> expand_global_value_set(std::span<const ComponentDocument> fields,
                                                  const ComponentSelection& selection,
                                                  DependencyWarnings& warnings) {
    ReferenceKeys keys(selection);
    const auto value_set_type = metadata_type_from_id("GlobalValueSet");
    if (!value_set_type) {
        return {};
    }
    for (const ComponentDocument& field : fields) {
        const auto name = read_value_set_name(platform::path_from_text(field.name), field.text);
        if (!name) {
            push_dependency_warning(warnings,
                                    could_not_parse_warning(kCustomFieldKind, field.name));
            continue;
        }
        if (!*name || has_namespace_prefix(**name)) {
            continue;
        }
        if (!is_api_identifier(**name)) {
            push_dependency_warning(
                warnings, invalid_name_warning("Global value set", **name, "", field.name));
            continue;
        }
        keys.add(ComponentKey{*value_set_type, **name});
    }
    return keys.collect();
}

std::vector<ComponentKey> expand_permission_set_group(std::span<const ComponentDocument> groups,
                                                      const ComponentSelection& selection,
                                                      DependencyWarnings& warnings) {
    ReferenceKeys keys(selection);
    const auto permission_set_type = metadata_type_from_id("PermissionSet");
    if (!permission_set_type) {
        return {};
    }
    for (const ComponentDocument& group : groups) {
        const auto members = list_permission_set_group_members(group.name, group.text);
        if (!members) {
            push_dependency_warning(warnings,
                                    could_not_parse_warning(kPermissionSetGroupKind, group.name));
            continue;
        }
        for (const std::string& member : *members) {
            if (has_namespace_prefix(member)) {
                continue;
            }
            if (!is_api_identifier(member)) {
                push_dependency_warning(
                    warnings, invalid_name_warning("Permission set", member, "", group.name));
                continue;
            }
            keys.add(ComponentKey{*permission_set_type, member});
        }
    }
    return keys.collect();
}

std::vector<ComponentKey> expand_custom_metadata_record(std::span<const ComponentDocument> records,
                                                        const ComponentSelection& selection,
                                                        DependencyWarnings& warnings) {
    ReferenceKeys keys(selection);
    for (const ComponentDocument& record : records) {
        const auto references =
            read_custom_metadata_record_or_warn(record.name, record.text, warnings);
        if (!references) {
            continue;
        }
        const std::string& type_object = references->type_object_name;
        if (!is_api_identifier(type_object)) {
            push_dependency_warning(
                warnings,
                invalid_name_warning("Object", type_object, "Custom Metadata record", record.name));
            continue;
        }
        keys.add_field_key(type_object);
        keys.add_object_key(type_object);
    }
    return keys.collect();
}

} // namespace wrenfold
