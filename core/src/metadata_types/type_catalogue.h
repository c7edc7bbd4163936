// The static catalogue record of every metadata type but the Revenue Cloud record kinds: where its
// components lie in a source-format project, where an org lists them, its labels and switches.
// Read through `MetadataType::descriptor` by the readers, writers, listings and state encoders.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace wrenfold {

// The picker category of a type, serialised by its name (`metadata_category_name`).
enum class MetadataCategory : std::uint8_t {
    Core = 0,
    ObjectsAndFields = 1,
    Code = 2,
    UiAndNavigation = 3,
    Automation = 4,
    SecurityAndSharing = 5,
    IntegrationAndAuth = 6,
    ServiceCloud = 7,
    ExperienceCloud = 8,
    Analytics = 9,
    SalesCloud = 10,
    EmailAndTemplates = 11,
    Localization = 12,
    Mobile = 13,
    MarketingAndDataCloud = 14,
    RevenueCloud = 15,
    Legacy = 16, // assigned to no type
};
inline constexpr std::size_t kMetadataCategoryCount = 17;

// Wire name of a category ("Core", "ObjectsAndFields", ...).
std::string_view metadata_category_name(MetadataCategory category);

// Which object API names an object-based type accepts from the org's object catalogue.
struct ObjectNameFilter {
    enum class Kind : std::uint8_t { None, RequiredSuffix, ExcludedSuffixes };
    Kind kind = Kind::None;
    std::string_view required_suffix;                    // RequiredSuffix only
    std::span<const std::string_view> excluded_suffixes; // ExcludedSuffixes only

    // True when `object_name` passes the filter (suffixes compared byte for byte).
    bool accepts(std::string_view object_name) const;
};

// Where a component lies in a source tree, relative to the package folder.
struct SourceLayout {
    enum class Kind : std::uint8_t {
        ObjectField,         // objects/{object}/fields/{field}.field-meta.xml
        ObjectFolder,        // objects/{name}/{name}.object-meta.xml
        LayoutFile,          // layouts/{name}.layout-meta.xml
        FlowFile,            // flows/{name}.flow-meta.xml
        FolderFile,          // {folder}/{name}.{suffix}-meta.xml
        ObjectSubfolderFile, // objects/{object}/{folder}/{member}.{suffix}-meta.xml
        ContainerChild,      // one child element of {folder}/{file}.{suffix}-meta.xml
        CodeFile,            // {folder}/{name}.{extension} with its -meta.xml sidecar
        BundleFolder,        // {folder}/{name}/...
    };
    Kind kind = Kind::FolderFile;
    // FolderFile, ObjectSubfolderFile, ContainerChild, CodeFile and BundleFolder.
    std::string_view folder;
    // FolderFile, ObjectSubfolderFile and ContainerChild; the file extension of CodeFile.
    std::string_view suffix;
    // The local name the reader requires of the document's root: the container's root element
    // for ContainerChild; empty for BundleFolder, which has no single document.
    std::string_view root_element;
    // ContainerChild only: the container's file name when it is fixed; otherwise the container is
    // named after the object part of the member name "{object}.{child}".
    std::optional<std::string_view> fixed_file_name;
    // ContainerChild only: the local name of the child elements that are the components.
    std::string_view child_element;
    // FolderFile only: the component is named after a record, in free text; its file is named by
    // `record_file_stem` of the name.
    bool record_named = false;
    // FolderFile only: the type's files count only inside its own folder.
    bool folder_only = false;
    // ObjectSubfolderFile only: the member part of a name is free text that may hold "." (a
    // business process, "Opportunity.Std. Process"), not a developer name; set with the type's
    // `ApiNameForm::ObjectAndFileName`.
    bool free_text_member = false;

    // Whether a file of the type counts only below the type's own folder ("lwc", "objects",
    // "sites", ...): bundles, everything kept in an object's folder, documents named after
    // records, and the types marked folder-only. Any other type's file is its own wherever it
    // stands below a package directory, found by its suffix, as the Salesforce CLI finds it.
    // Such a folder claims every file below it for a bundle; otherwise only the files named with
    // its types' suffixes, so that a class kept in "classes/objects/" stays a class.
    constexpr bool keeps_to_own_folder() const {
        switch (kind) {
        case Kind::ObjectField:
        case Kind::ObjectFolder:
        case Kind::ObjectSubfolderFile:
        case Kind::BundleFolder:
            return true;
        case Kind::LayoutFile:
        case Kind::FlowFile:
        case Kind::FolderFile:
        case Kind::ContainerChild:
        case Kind::CodeFile:
            break;
        }
        return folder_only || record_named;
    }

    constexpr std::string_view extension() const { return suffix; }
};

// Where an org lists a type's components. An ordered key: the component listings of the
// workflow are kept per source, and types that share a source share one listing. Take sources
// from descriptors: the listing name views the catalogue's static text.
struct InventorySource {
    enum class Kind : std::uint8_t { ObjectCatalogue, MetadataListing, RevenueCloudRecords };
    Kind kind = Kind::ObjectCatalogue;
    std::string_view listing_type_name; // MetadataListing only: the type given to the listing
    std::uint8_t record_kind = 0;       // RevenueCloudRecords only: 0 product bundles, 1 models

    static constexpr InventorySource object_catalogue() { return {}; }
    static constexpr InventorySource metadata_listing(std::string_view type_name) {
        return {Kind::MetadataListing, type_name, 0};
    }
    static constexpr InventorySource revenue_cloud_records(std::uint8_t kind) {
        return {Kind::RevenueCloudRecords, {}, kind};
    }

    // Byte order of listing names (std::string_view compares as unsigned bytes).
    friend constexpr bool operator==(const InventorySource&, const InventorySource&) = default;
    friend constexpr std::strong_ordering operator<=>(const InventorySource&,
                                                      const InventorySource&) = default;
};

enum class PropertyKind : std::uint8_t { Text = 0, Number = 1 };

// One compared top-level element of a component's document.
struct PropertySpec {
    std::string_view element;
    std::string_view label;
    PropertyKind kind = PropertyKind::Text;
};

// How a component's API name is formed.
enum class NameForm : std::uint8_t {
    ObjectMember = 0, // "{object}.{member}"; the object is the part before the first "."
    Plain = 1,
    Code = 2, // Apex
};

// The form of the names an org gives a type's components. It decides the one check every name of
// the type must pass, alike before it is retrieved, when its row is offered for a deploy and when
// its package file is written (`is_valid_component_api_name`).
enum class ApiNameForm : std::uint8_t {
    DeveloperName = 0,     // identifiers joined by "." ("Account.Rule_1")
    FileName = 1,          // free text the org keeps as given ("Colors-es", "First Response")
    ObjectAndFileName = 2, // "{object}.{free text}" ("Opportunity.Bulk Orders")
    LayoutName = 3,        // "{object}-{label}" of a page layout
    ContainerMember = 4,   // a child element of a container document
};

struct TypeDescriptor {
    ObjectNameFilter object_name_filter;
    SourceLayout source_layout;
    InventorySource inventory_source;
    std::string_view api_type_name; // the name in package.xml manifests and deploy requests
    std::span<const PropertySpec> compared_properties;
    std::string_view plural_label;
    std::string_view singular_label;
    std::optional<std::string_view> parent_type; // Metadata API type name of the owner
    std::optional<std::string_view> group_label; // shown in the picker instead of plural_label
    bool selectable = true;
    bool deploys_as_metadata = true;
    bool opens_test_screen = false;
    bool compares_whole_text = false;
    NameForm name_form = NameForm::Plain;
    MetadataCategory category = MetadataCategory::Core;
    ApiNameForm api_name_form = ApiNameForm::DeveloperName;
};

inline constexpr std::size_t kFixedTypeCount = 13;
inline constexpr std::size_t kGenericTypeCount = 151;

// The records behind `MetadataType::descriptor`: the fixed types in tag order and the generic
// types sorted by the bytes of their Metadata API type names. Everything else reaches them
// through a `MetadataType`.
std::span<const TypeDescriptor, kFixedTypeCount> fixed_type_descriptors();
std::span<const TypeDescriptor, kGenericTypeCount> generic_type_descriptors();

// The root element real files of a type carry in place of `root_element`, the catalogue's own,
// where they differ: the CLI reads such a file as the type's all the same (apex-rollup keeps its
// invocable action extensions under "InvocableActionExt"). Empty for every other root.
std::string_view other_root_spelling(std::string_view root_element);

} // namespace wrenfold
