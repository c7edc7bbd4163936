/*
 * Builds and sends the one-package metadata deploy. deploy_single_package aborts on rows that
 * break the caller's checks, then writes the project file. It copies each row's component,
 * swapping in a generated document for a new, unedited object-folder component, and writes the
 * components and permission documents under the package folder. The manifest keys of everything
 * written go into one DeployComponents set, which is deployed once through the MetadataDeployer.
 * The answer then goes to the outcome helpers, which expect the prepared rows in row order.
 * generate_object_document builds a new object's document from its compared properties plus the
 * nameField element copied from its source text.
 */
#include "deployment/single_package.h"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "abort.h"
#include "deployment/component_batch.h"
#include "deployment/mode_rules.h"
#include "domain/name_checks.h"
#include "domain/shared_operations.h"
#include "domain/unicode_text.h"
#include "metadata/document_reader.h"
#include "metadata/layout_reader.h"
#include "metadata/retrieval/workspace.h"
#include "metadata/xml_reader.h"
#include "metadata_types/metadata_type.h"
#include "model/comparison_notes.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

// Passed to permission_failure_message when a permission container's name is refused.
constexpr std::string_view kPermissionLabel =
    "Temporary permission deployment workspace, packaging, or deployment failed.";

// Splits on every dot and keeps empty pieces: "a..b" gives a, an empty piece and b, and "" gives
// one empty piece. The blank check in check_row_name relies on this.
std::vector<std::string_view> dot_pieces(std::string_view name) {
    std::vector<std::string_view> pieces;
    while (true) {
        const std::size_t dot = name.find('.');
        pieces.push_back(name.substr(0, dot));
        if (dot == std::string_view::npos) {
            return pieces;
        }
        name.remove_prefix(dot + 1);
    }
}

// Both end the process through abort_invariant, since the caller should already have refused such
// rows.
[[noreturn]] void invalid_names() {
    abort_invariant("Component API names are invalid");
}
[[noreturn]] void namespaced_names() {
    abort_invariant("Namespaced components cannot be deployed");
}

// The name rules of one row's type; the callers validated them, so a breach is a fault.
void check_row_name(const ComparisonRow& row) {
    const TypeDescriptor& descriptor = row.metadata_type().descriptor();
    const SourceLayout::Kind kind = descriptor.source_layout.kind;
    const std::string& name = row.name();
    const ApiNameForm form = descriptor.api_name_form;
    // Names in any form other than DeveloperName are validated whole against their descriptor. The
    // namespace test then depends on the form: the layout-name test, member_has_namespace_prefix
    // for object-and-file names, or has_namespace_prefix otherwise.
    if (form != ApiNameForm::DeveloperName) {
        if (!is_valid_component_api_name(descriptor, name)) {
            invalid_names();
        }
        const bool namespaced = form == ApiNameForm::LayoutName ? is_namespaced_layout_name(name)
                                : form == ApiNameForm::ObjectAndFileName
                                    ? member_has_namespace_prefix(name)
                                    : has_namespace_prefix(name);
        if (namespaced) {
            namespaced_names();
        }
        return;
    }
    // A developer name is checked piece by piece, and blank pieces are reported before invalid
    // ones. For example, "Acc__c." gets the blank message even though its other piece is a valid
    // identifier.
    const auto pieces = dot_pieces(name);
    for (std::string_view piece : pieces) {
        if (piece.empty()) {
            abort_invariant("Component API names must not be blank");
        }
    }
    for (std::string_view piece : pieces) {
        if (!is_api_identifier(piece)) {
            invalid_names();
        }
    }
    // Which pieces are tested for a namespace depends on the kind. An object sub-folder file tests
    // the whole name through member_has_namespace_prefix, a custom field only its last piece, and
    // any other type every piece.
    if (kind == SourceLayout::Kind::ObjectSubfolderFile) {
        if (member_has_namespace_prefix(name)) {
            namespaced_names();
        }
    } else if (row.metadata_type() == MetadataType::CustomField) {
        // A field of a namespaced object is the org's own; a namespaced field is a package's,
        // unless only its history tracking travels.
        if (row.scope != DeployScope::TrackingOnly &&
            matches_namespaced_custom_name(pieces.back())) {
            namespaced_names();
        }
    } else {
        for (std::string_view piece : pieces) {
            if (matches_namespaced_custom_name(piece)) {
                namespaced_names();
            }
        }
    }
}

// Aborts on the first breach it finds. Every row's scope, deployability, change and key are
// checked before any name, so those messages win over a name fault in an earlier row.
void check_preconditions(std::span<const ComparisonRow> rows, std::string_view target_org) {
    if (is_blank(target_org)) {
        abort_invariant("Target Salesforce alias must not be blank");
    }
    std::set<ComponentKey> keys;
    for (const ComparisonRow& row : rows) {
        if (row.scope == DeployScope::PermissionsOnly || row.scope == DeployScope::Records ||
            !row.deployable || row.change == RowChange::NoChange) {
            abort_invariant(fmt::format("{} cannot be deployed as metadata: {}", row.name(),
                                        format_requirement_note(row)));
        }
        // Two rows with an equal ComponentKey abort, wherever they sit in the span.
        if (!keys.insert(row.key()).second) {
            abort_invariant("Duplicate component keys cannot be deployed");
        }
    }
    for (const ComparisonRow& row : rows) {
        check_row_name(row);
    }
}

// The text a compared value is written with; none for an absent or empty number.
std::optional<std::string> property_text(const PropertyValue& value) {
    // Text is returned even when it is empty; callers filter out blank values themselves.
    if (const std::string* text = value.as_text()) {
        return *text;
    }
    // A number is written through std::to_string of its held value. A number holding no value
    // gives none, like an absent value.
    if (const PropertyValue::Number* number = value.as_number(); number && number->value) {
        return std::to_string(*number->value);
    }
    return std::nullopt;
}

// The source document's first nameField child of its root, exactly as written.
std::optional<std::string_view> name_field_element(std::string_view document) {
    xml::XmlReader reader(document);
    // depth counts open elements, and the root's children start at depth 1. A nameField nested any
    // deeper is therefore ignored.
    std::size_t depth = 0;
    std::optional<std::size_t> begin;
    while (true) {
        auto event = reader.next();
        // A reader error, or reaching the end of input without a match, gives none.
        if (!event || event->kind == xml::XmlEventKind::EndOfInput) {
            return std::nullopt;
        }
        const bool wanted =
            depth == 1 && event->local_name() == "nameField" &&
            (event->ns.is(metadata_api_namespace) || event->ns.is(tooling_metadata_namespace));
        switch (event->kind) {
        case xml::XmlEventKind::StartTag:
            // Only the first nameField counts. Its start offset is kept until the matching end tag
            // closes it.
            if (wanted && !begin) {
                begin = event->begin;
            }
            ++depth;
            break;
        case xml::XmlEventKind::EmptyElementTag:
            // A self-closing nameField is returned as the tag itself.
            if (wanted && !begin) {
                return document.substr(event->begin, event->end - event->begin);
            }
            break;
        case xml::XmlEventKind::EndTag:
            --depth;
            // Returning to depth 1 means the kept element has just closed, so the slice runs from
            // its start tag through its end tag, keeping children and spacing as written. Example:
            // in <nameField><label>N</label></nameField>, the start tag raises depth to 2, label
            // to 3, and the closing tags bring it back to 1.
            if (depth == 1 && begin) {
                return document.substr(*begin, event->end - *begin);
            }
            // Depth 0 means the root has closed without a nameField child.
            if (depth == 0) {
                return std::nullopt;
            }
            break;
        default:
            break;
        }
    }
}

bool is_custom_setting(const ComponentDocument& source, std::span<const PropertySpec> specs) {
    // specs and properties are parallel arrays, indexed together and bounded by the shorter of the
    // two. The first customSettingsType spec decides: the object is a custom setting when its
    // value there is non-blank.
    for (std::size_t i = 0; i < specs.size() && i < source.properties.size(); ++i) {
        if (specs[i].element == "customSettingsType") {
            const auto text = property_text(source.properties[i]);
            return text && !is_blank(*text);
        }
    }
    return false;
}

// Whether the target took the package: it succeeded, or deployed what it did not reject.
bool package_went_through(const DeployAnswer& answer) {
    // A Rejected answer or a failed call counts as not gone through.
    return answer && (std::holds_alternative<DeployResult::Succeeded>(answer->value) ||
                      std::holds_alternative<DeployResult::ComponentsFailed>(answer->value));
}

} // namespace

std::expected<std::string, std::string> generate_object_document(const ComponentDocument& source) {
    const MetadataType type = source.metadata_type;
    const TypeDescriptor& descriptor = type.descriptor();
    const std::string_view root = descriptor.source_layout.root_element;
    const std::span<const PropertySpec> specs = descriptor.compared_properties;
    // For a custom setting, this flag narrows the written properties and drops the nameField.
    const bool setting = type == MetadataType::CustomObject && is_custom_setting(source, specs);

    // The document opens with the XML declaration and the descriptor's root element in the
    // metadata namespace. Each property then follows on its own line, indented four spaces, in
    // spec order.
    std::string document =
        fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{} xmlns=\"{}\">\n", root,
                    metadata_api_namespace);
    for (std::size_t i = 0; i < specs.size() && i < source.properties.size(); ++i) {
        const std::string_view element = specs[i].element;
        // A custom setting keeps only these four elements.
        if (setting && element != "label" && element != "visibility" && element != "description" &&
            element != "customSettingsType") {
            continue;
        }
        const auto text = property_text(source.properties[i]);
        // Absent, empty and blank values are left out rather than written as empty elements.
        if (!text || is_blank(*text)) {
            continue;
        }
        // The value is XML-escaped; the element name is taken from the spec as it is.
        document += fmt::format("    <{}>{}</{}>\n", element, escape_xml_text(*text), element);
    }
    // A big object has no name field: its records are found through its index.
    const bool big_object = type == MetadataType::CustomObject && source.name.ends_with("__b");
    // Only a plain custom object needs the nameField; other object-folder types, custom settings
    // and __b objects get none. Example: Acc__c labelled Acc gives the root element,
    // <label>Acc</label>, then the source's nameField element, then the closing root tag.
    if (type == MetadataType::CustomObject && !setting && !big_object) {
        const auto name_field = name_field_element(source.text);
        // The object cannot be created without a name field, so the call returns a text instead of
        // a document.
        if (!name_field) {
            return std::unexpected(
                fmt::format("Cannot create {} '{}': its source metadata has no nameField element.",
                            descriptor.api_type_name, source.name));
        }
        document += fmt::format("    {}\n", *name_field);
    }
    document += fmt::format("</{}>\n", root);
    return document;
}

std::expected<SinglePackageReport, std::string>
deploy_single_package(MetadataDeployer& deployer, std::span<const ComparisonRow> rows,
                      std::span<const PackagedPermissionDocument> permission_documents,
                      std::vector<PermissionOutcomeRow> decided_permission_outcomes,
                      const std::filesystem::path& package_folder,
                      const std::filesystem::path& project_folder, std::string_view target_org,
                      DeployMode mode, std::string_view api_version, const CancelCheck& cancel) {
    // Aborts rather than returning an error, because the caller's checks make any breach here a
    // fault.
    check_preconditions(rows, target_org);

    // The project file is written before any component.
    if (auto written = write_deploy_project_file(project_folder, api_version); !written) {
        return std::unexpected(written.error().text());
    }

    std::vector<PackagedComponent> package;
    std::vector<ComparisonRow> prepared;
    std::vector<ComponentOutcomeRow> generation_failures;
    DeployComponents deploy_set;
    for (const ComparisonRow& row : rows) {
        // The component is copied, so a generated text replaces only the packaged document and
        // never the caller's row.
        PackagedComponent component = *row.component;
        // Only an added, unedited object-folder component gets a generated document; an edited one
        // is packaged with its own text.
        if (row.change == RowChange::Add && is_object_folder_type(row.metadata_type()) &&
            !row.edited) {
            auto generated = generate_object_document(component);
            if (!generated) {
                // In a mode that keeps partial success, the failure becomes a Failed outcome and
                // the row is left out of the package, the deploy set and the prepared rows. In any
                // other mode the whole call fails with the text.
                if (!keeps_partial_success(mode)) {
                    return std::unexpected(std::move(generated.error()));
                }
                generation_failures.push_back(ComponentOutcomeRow{
                    row.name(), row.metadata_type(), std::move(generated.error()),
                    outcome_operation_of(row.change), OutcomeStatus::Failed});
                continue;
            }
            component.text = std::move(*generated);
        }
        // Each packaged row adds its manifest type name and row name to the set that is deployed.
        deploy_set.emplace(std::string(manifest_type_name_of(row.metadata_type())), row.name());
        // prepared holds only rows that reach the package, in row order, each carrying the
        // document as packaged; the later merge depends on that order.
        ComparisonRow prepared_row = row;
        prepared_row.component = RowDocument(component);
        prepared.push_back(std::move(prepared_row));
        package.push_back(std::move(component));
    }

    // The writer is rooted at the package folder's parent, so every path handed to it must begin
    // with the package folder's name.
    NewFileWriter writer(package_folder.parent_path());
    if (auto written = write_package_components(package, package_folder, writer); !written) {
        return std::unexpected(std::move(written.error()));
    }

    for (const PackagedPermissionDocument& document : permission_documents) {
        const std::string& name = document.container.api_name;
        // A refused container name fails the call before any path is built from it.
        if (auto refused = check_permission_container_name(name)) {
            return std::unexpected(permission_failure_message(kPermissionLabel, *refused));
        }
        // Profiles and permission sets go to separate folders by kind, with the file named after
        // the container.
        const std::string relative =
            document.container.kind == PermissionContainerKind::Profile
                ? fmt::format("profiles/{}.profile-meta.xml", name)
                : fmt::format("permissionsets/{}.permissionset-meta.xml", name);
        if (!check_safe_relative_path(relative, true)) {
            return std::unexpected("Permission container destination path is not a safe "
                                   "relative path");
        }
        // Example: a package folder named pkg and a permission set Ps give
        // pkg/main/default/permissionsets/Ps.permissionset-meta.xml below the writer's root.
        const std::string below_project =
            fmt::format("{}/main/default/{}",
                        to_utf8_lossy(platform::path_text(package_folder.filename())), relative);
        if (auto written = writer.write(below_project, document.text); !written) {
            return std::unexpected(permission_destination_error_text(written.error()));
        }
        // The container's key joins the deploy set, so its outcome is later looked up by that same
        // key.
        deploy_set.insert(permission_key_to_component_key(document));
    }

    SinglePackageReport report;
    // With no rows packaged and no permission documents, no deploy runs. The outcomes are then
    // only the generation failures, and the package counts as deployed.
    if (deploy_set.empty()) {
        report.outcomes = std::move(generation_failures);
        report.permission_outcomes = std::move(decided_permission_outcomes);
        report.package_deployed = true;
        return report;
    }

    DeployAnswer answer =
        deployer.deploy_metadata(package_folder, project_folder, target_org, deploy_set, cancel);
    // Known from the deployer, never guessed from the cancel alone: a cancel that kept `sf` from
    // starting sent nothing, and the rows then tell that plain cancellation.
    report.may_still_complete = !answer && answer.error().cut_off_by_cancel;
    if (report.may_still_complete) {
        // Replacing the answer with this error gives every packaged row and permission outcome
        // kPackageCancelledText, because an error answer hands each row its message.
        answer = std::unexpected(DeployGatewayError{std::string(kPackageCancelledText)});
    }
    // Uses the possibly replaced answer, so a deploy the cancel cut off never offers a quick
    // deploy.
    report.quick_deploy_offer = quick_deploy_candidate(answer, mode, target_org);
    // The generation failures are woven back between the mapped outcomes so that the list follows
    // the input rows.
    report.outcomes = merge_outcomes_in_row_order(
        rows, map_packaged_outcomes(prepared, answer, mode), std::move(generation_failures));
    report.permission_outcomes = std::move(decided_permission_outcomes);
    for (PermissionOutcomeRow& outcome :
         permission_package_outcomes(permission_documents, answer, mode)) {
        report.permission_outcomes.push_back(std::move(outcome));
    }
    // The tallies are read from the deployer only after its deploy has run.
    report.test_counts = deployer.test_counts();
    report.test_failure_summary = deployer.test_failure_summary();
    report.components_deployed = deployer.components_deployed();
    report.package_deployed = package_went_through(answer);
    return report;
}

} // namespace wrenfold
