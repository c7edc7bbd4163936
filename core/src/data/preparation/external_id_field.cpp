/*
 * Builds and deploys a metadata package that creates the own external ID text field on each given
 * object and grants the signed-in user's profile read and edit access to it.
 * deploy_external_id_field writes the project file, clears and recreates the package folder, and
 * writes one field document per object plus one profile document. It then passes the folder and
 * the component list to the injected deploy callable. A failing step returns a fixed message, and
 * cancellation is checked both before writing and before deploying.
 */
#include "data/preparation/external_id_field.h"

#include <system_error>

#include <fmt/format.h>

#include "data/org_preparation_report.h"
#include "domain/component_paths.h"
#include "domain/name_checks.h"
#include "domain/redaction.h"
#include "domain/shared_operations.h"
#include "domain/unicode_text.h"
#include "metadata/document_reader.h"
#include "metadata/retrieval/workspace.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "platform/system_path.h"

namespace wrenfold {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKeyFieldDeployCancelled =
    "Salesforce metadata deployment was cancelled.";
constexpr std::string_view kKeyFieldNoProfile =
    "Could not resolve the profile of the signed-in user, so the external ID field would have "
    "been created without access to it. Nothing was changed in this org.";
constexpr std::string_view kKeyFieldNotWritten =
    "The external ID field package could not be written on this machine.";
constexpr std::string_view kKeyFieldUnsafePath =
    "Preparation package destination path is not a safe relative path.";
constexpr std::string_view kKeyFieldNotCreated =
    "The external ID field could not be created in this org.";

// The object name, a dot, then the own external ID field name, as profile permissions and deploy
// components name a field.
std::string field_permission_name(std::string_view object_name) {
    return fmt::format("{}.{}", object_name, kOwnExternalIdField);
}

// A relative path of the package, checked before anything is written there. A "/" inside the
// one name it holds would nest the file where the deploy looks for no such document (a profile
// "Sales/Ops" would land in profiles/Sales/), so the name may hold none.
std::expected<void, std::string> check_key_field_path(std::string_view relative,
                                                      std::string_view name) {
    // Paths are checked under Windows rules. The offending path has its control characters
    // replaced before it goes into the message.
    if (!check_safe_relative_path(relative, /*windows_rules=*/true) ||
        name.find('/') != std::string_view::npos) {
        return std::unexpected(fmt::format("{} Offending path: {}", kKeyFieldUnsafePath,
                                           replace_control_characters(relative)));
    }
    return {};
}

// Creates the file's folders and writes the document in place of any file of that name.
bool write_key_field_file(const fs::path& file, std::string bytes) {
    // The parent folders are made first, because the atomic write takes the folder and the file
    // name separately.
    if (!platform::create_folders(file.parent_path())) {
        return false;
    }
    return platform::write_file_atomically(file.parent_path(), platform::path_text(file.filename()),
                                           std::move(bytes));
}

std::string key_field_failure(std::string_view detail) {
    // Secrets are redacted before the detail is trimmed. A blank detail gives the bare message;
    // otherwise the detail follows the message after a space.
    const std::string cleaned = redact_json_secrets(detail);
    const std::string_view trimmed = trim_white_space(cleaned);
    if (trimmed.empty()) {
        return std::string(kKeyFieldNotCreated);
    }
    return fmt::format("{} {}", kKeyFieldNotCreated, trimmed);
}

} // namespace

std::string external_id_field_document() {
    // A unique, case-insensitive, 18-character text field marked as an external ID; the field name
    // and label are XML-escaped.
    return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<CustomField xmlns=\"{}\">\n"
                       "    <fullName>{}</fullName>\n"
                       "    <caseSensitive>false</caseSensitive>\n"
                       "    <externalId>true</externalId>\n"
                       "    <label>{}</label>\n"
                       "    <length>18</length>\n"
                       "    <required>false</required>\n"
                       "    <trackTrending>false</trackTrending>\n"
                       "    <type>Text</type>\n"
                       "    <unique>true</unique>\n"
                       "</CustomField>\n",
                       metadata_api_namespace, escape_xml_text(kOwnExternalIdField),
                       escape_xml_text(kExternalIdFieldLabel));
}

std::string external_id_profile_document(std::span<const std::string> object_names) {
    // The set drops repeated objects and orders the permissions byte-wise.
    std::set<std::string> fields;
    for (const std::string& object : object_names) {
        fields.insert(field_permission_name(object));
    }
    std::string document = fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<Profile xmlns=\"{}\">\n",
                                       metadata_api_namespace);
    for (const std::string& field : fields) {
        document += fmt::format("    <fieldPermissions>\n"
                                "        <editable>true</editable>\n"
                                "        <field>{}</field>\n"
                                "        <readable>true</readable>\n"
                                "    </fieldPermissions>\n",
                                escape_xml_text(field));
    }
    document += "</Profile>\n";
    return document;
}

std::expected<void, std::string>
deploy_external_id_field(const KeyFieldPackageDeploy& deploy, const fs::path& project_root,
                         std::string_view alias, std::span<const std::string> object_names,
                         const std::optional<std::string>& profile_name,
                         std::string_view api_version, const CancelCheck& cancel) {
    // With no objects nothing is written and the call succeeds, even without a profile or after a
    // cancel.
    if (object_names.empty()) {
        return {};
    }
    if (cancel.is_cancelled()) {
        return std::unexpected(std::string(kKeyFieldDeployCancelled));
    }
    // A missing profile refuses before any file is touched, so the org and the folder stay
    // unchanged.
    if (!profile_name) {
        return std::unexpected(std::string(kKeyFieldNoProfile));
    }
    const fs::path root = normalize_absolute_path(project_root);
    const fs::path package = root / kPackageDirectory;
    if (!write_sfdx_project_file(root, api_version)) {
        return std::unexpected(std::string(kKeyFieldNotWritten));
    }
    // Clearing the folder first keeps files from an earlier run out of this deploy.
    if (!platform::remove_tree_no_follow(package) || !platform::create_folders(package)) {
        return std::unexpected(std::string(kKeyFieldNotWritten));
    }

    // Every object gets the same document; the object comes only from the folder path it is
    // written to.
    const std::string field_document = external_id_field_document();
    for (const std::string& object : object_names) {
        const std::string relative =
            fmt::format("objects/{}/fields/{}.field-meta.xml", object, kOwnExternalIdField);
        // An unsafe object name stops the whole deploy, and files already written for earlier
        // objects stay in the folder.
        if (auto checked = check_key_field_path(relative, object); !checked) {
            return checked;
        }
        if (!write_key_field_file(package / platform::path_from_text(relative), field_document)) {
            return std::unexpected(std::string(kKeyFieldNotWritten));
        }
    }
    // The profile name becomes the file name, so a "/" in it is refused by the check below.
    const std::string profile_relative = fmt::format("profiles/{}.profile-meta.xml", *profile_name);
    if (auto checked = check_key_field_path(profile_relative, *profile_name); !checked) {
        return checked;
    }
    if (!write_key_field_file(package / platform::path_from_text(profile_relative),
                              external_id_profile_document(object_names))) {
        return std::unexpected(std::string(kKeyFieldNotWritten));
    }
    // A second check, so a cancel that arrives while files are written stops before the deploy
    // starts.
    if (cancel.is_cancelled()) {
        return std::unexpected(std::string(kKeyFieldDeployCancelled));
    }

    // One CustomField entry per object, named object.field, plus one Profile entry for the profile
    // document.
    KeyFieldComponents components;
    for (const std::string& object : object_names) {
        components.emplace("CustomField", field_permission_name(object));
    }
    components.emplace("Profile", *profile_name);
    if (auto deployed = deploy(package, root, alias, components, cancel); !deployed) {
        // The deploy's error text is redacted and prefixed with the fixed not-created message.
        return std::unexpected(key_field_failure(deployed.error()));
    }
    return {};
}

} // namespace wrenfold
