// The constant catalogue data: the records of the thirteen fixed types and the generic types,
// compiled in as constant data so that nothing is built or sorted at start-up.
#include "metadata_types/type_catalogue.h"

#include <array>

#include "abort.h"

namespace wrenfold {

namespace {

using Layout = SourceLayout::Kind;

// ---- Compared properties of the fixed types ----

constexpr PropertySpec kCustomFieldProperties[] = {
    {"type", "Type", PropertyKind::Text},
    {"formula", "Formula", PropertyKind::Text},
    {"defaultValue", "Default Value", PropertyKind::Text},
    {"referenceTo", "Reference To", PropertyKind::Text},
    {"length", "Length", PropertyKind::Number},
    {"precision", "Precision", PropertyKind::Number},
    {"scale", "Scale", PropertyKind::Number},
    {"label", "Label", PropertyKind::Text},
};

// Compared properties of plain custom objects, used only by the CustomObject row that excludes the
// "__mdt" and "__e" suffixes. All twenty entries are Text, the enable and allow switches included,
// so none of them is compared as a Number the way a field's length or scale is.
constexpr PropertySpec kCustomObjectProperties[] = {
    {"label", "Label", PropertyKind::Text},
    {"pluralLabel", "Plural Label", PropertyKind::Text},
    {"description", "Description", PropertyKind::Text},
    {"sharingModel", "Sharing Model", PropertyKind::Text},
    {"deploymentStatus", "Deployment Status", PropertyKind::Text},
    {"enableHistory", "Enable History", PropertyKind::Text},
    {"enableActivities", "Enable Activities", PropertyKind::Text},
    {"enableReports", "Enable Reports", PropertyKind::Text},
    {"enableFeeds", "Enable Feeds", PropertyKind::Text},
    {"enableSearch", "Enable Search", PropertyKind::Text},
    {"enableBulkApi", "Enable Bulk API", PropertyKind::Text},
    {"enableSharing", "Enable Sharing", PropertyKind::Text},
    {"enableStreamingApi", "Enable Streaming API", PropertyKind::Text},
    {"enableLicensing", "Enable Licensing", PropertyKind::Text},
    {"allowInChatterGroups", "Allow In Chatter Groups", PropertyKind::Text},
    {"recordTypeTrackFeedHistory", "Record Type Track Feed History", PropertyKind::Text},
    {"recordTypeTrackHistory", "Record Type Track History", PropertyKind::Text},
    {"startsWith", "Starts With", PropertyKind::Text},
    {"visibility", "Visibility", PropertyKind::Text},
    {"customSettingsType", "Custom Settings Type", PropertyKind::Text},
};

// Used only by the "__mdt" row. Its four keys all appear in the custom object list as well. A
// custom metadata type is therefore compared on a narrower set, even though it carries the same
// CustomObject API type, layout and inventory as a plain object.
constexpr PropertySpec kCustomMetadataTypeProperties[] = {
    {"label", "Label", PropertyKind::Text},
    {"pluralLabel", "Plural Label", PropertyKind::Text},
    {"description", "Description", PropertyKind::Text},
    {"visibility", "Visibility", PropertyKind::Text},
};

// Used only by the "__e" row. It shares label, plural label, description and deployment status
// with the object list, and adds eventType and publishBehavior, which that list lacks.
constexpr PropertySpec kPlatformEventProperties[] = {
    {"label", "Label", PropertyKind::Text},
    {"pluralLabel", "Plural Label", PropertyKind::Text},
    {"description", "Description", PropertyKind::Text},
    {"deploymentStatus", "Deployment Status", PropertyKind::Text},
    {"eventType", "Event Type", PropertyKind::Text},
    {"publishBehavior", "Publish Behavior", PropertyKind::Text},
};

// ApexClass and ApexTrigger share one list.
constexpr PropertySpec kApexCodeProperties[] = {
    {"apiVersion", "API Version", PropertyKind::Text},
    {"status", "Status", PropertyKind::Text},
};

// Used only by the Visualforce page row. Unlike the shared Apex class and trigger list, it
// compares the label and has no status entry.
constexpr PropertySpec kApexPageProperties[] = {
    {"apiVersion", "API Version", PropertyKind::Text},
    {"label", "Label", PropertyKind::Text},
};

// Used only by the Flow row. That row also sets compares_whole_text, so a flow carries both this
// listed set and the whole-text flag; no other fixed row has both.
constexpr PropertySpec kFlowProperties[] = {
    {"label", "Label", PropertyKind::Text},
    {"status", "Status", PropertyKind::Text},
    {"apiVersion", "API Version", PropertyKind::Text},
    {"processType", "Process Type", PropertyKind::Text},
};

// Names ending in either suffix are turned away from the plain CustomObject row, so they can land
// in the Custom Metadata Type and Platform Event rows, which require exactly these suffixes. The
// filter built from this array holds a span over it, not a copy, so the array keeps namespace
// scope and static storage.
constexpr std::string_view kCustomObjectExcludedSuffixes[] = {"__mdt", "__e"};

// Returns a value-initialized filter, so every row built with it leaves the kind and both suffix
// members at their defaults. Most fixed rows and every generic row use it.
constexpr ObjectNameFilter no_filter() {
    return {};
}
// Builds a filter that, in accepts, admits only object names ending in the given suffix. The
// excluded-suffix span stays empty. The "__mdt" and "__e" rows are its only users.
constexpr ObjectNameFilter required_suffix(std::string_view suffix) {
    return {ObjectNameFilter::Kind::RequiredSuffix, suffix, {}};
}
// Builds a filter that, in accepts, rejects a name ending in any listed suffix; the required
// suffix is left empty. The span is stored as given, so the array it views must live at least as
// long as the descriptor. Here that array is kCustomObjectExcludedSuffixes.
constexpr ObjectNameFilter excluded_suffixes(std::span<const std::string_view> suffixes) {
    return {ObjectNameFilter::Kind::ExcludedSuffixes, {}, suffixes};
}

// Short form for a layout that carries only a kind and a root element. Folder and suffix stay
// empty, the optional fixed file name is disengaged, and the child element is empty. The fixed
// rows use it for the ObjectField, ObjectFolder, LayoutFile and FlowFile kinds.
constexpr SourceLayout layout(Layout kind, std::string_view root_element) {
    return {kind, {}, {}, root_element, std::nullopt, {}};
}
// Full form for rows whose files sit in a named folder with a given suffix. Example: ApexClass
// passes folder "classes", suffix "cls" and root "ApexClass". There is still no fixed file name
// and no child element; folder_file and subfolder_file build on this form.
constexpr SourceLayout layout(Layout kind, std::string_view folder, std::string_view suffix,
                              std::string_view root_element) {
    return {kind, folder, suffix, root_element, std::nullopt, {}};
}
// Same members as the four-argument layout form, plus a seventh aggregate member set to true. The
// layout and bundle_folder helpers leave that member at its default. Only the ProductBundle and
// ConstraintModel rows use this form, with FolderFile as the kind.
constexpr SourceLayout record_document_layout(std::string_view folder, std::string_view suffix,
                                              std::string_view root_element) {
    return {Layout::FolderFile, folder, suffix, root_element, std::nullopt, {}, true};
}
// Layout for bundle rows: only the kind and the folder are set, and suffix and root element stay
// empty. The Lightning Web Component row passes "lwc" and the Aura row "aura"; neither row has a
// property list.
constexpr SourceLayout bundle_folder(std::string_view folder) {
    return {Layout::BundleFolder, folder, {}, {}, std::nullopt, {}};
}

// Positional switches of one fixed row, in the order fixed() copies them into TypeDescriptor. Rows
// write them as unnamed brace lists, so reordering these members silently changes every fixed
// row's meaning. Example: the CustomObject row's {false, true, false, false, ...} makes it not
// selectable but deployed as metadata.
struct Flags {
    // Among the fixed rows, false only for the plain CustomObject row.
    bool selectable;
    // False only for the two RevenueCloud record rows, ProductBundle and ConstraintModel.
    bool deploys_as_metadata;
    // True only for ApexClass, ApexTrigger and Flow among the fixed rows.
    bool opens_test_screen;
    // True for the page layout, Flow and the two RevenueCloud rows; the other nine fixed rows
    // leave it false.
    bool compares_whole_text;
    // ObjectMember for CustomField, Code for ApexClass and ApexTrigger, and Plain for every other
    // fixed row.
    NameForm name_form;
    // Core for eleven fixed rows and RevenueCloud for the last two; generic rows pick their
    // category per row instead.
    MetadataCategory category;
};

// Assembles a fixed row in TypeDescriptor's aggregate order, spreading Flags into the six trailing
// members. The properties span views one of the static PropertySpec arrays above, or is empty when
// a row passes {}. The API name form is not passed here. A row that needs one, such as the page
// layout, is wrapped afterwards by with_name_form.
constexpr TypeDescriptor fixed(ObjectNameFilter filter, SourceLayout source_layout,
                               InventorySource inventory, std::string_view api_type_name,
                               std::span<const PropertySpec> properties,
                               std::string_view plural_label, std::string_view singular_label,
                               std::optional<std::string_view> parent_type,
                               std::optional<std::string_view> group_label, Flags flags) {
    // The order of these initializers must match TypeDescriptor's member order exactly. Swapping
    // two string_view arguments, such as the plural and singular labels, would still compile and
    // silently exchange them.
    return {filter,
            source_layout,
            inventory,
            api_type_name,
            properties,
            plural_label,
            singular_label,
            parent_type,
            group_label,
            flags.selectable,
            flags.deploys_as_metadata,
            flags.opens_test_screen,
            flags.compares_whole_text,
            flags.name_form,
            flags.category};
}

// A pointer to the InventorySource::metadata_listing factory, so rows can write listing("Flow") in
// place of the full name. generic() calls it with each record's own name, so a generic row's
// listing key and API type name are always the same string.
constexpr auto listing = InventorySource::metadata_listing;

// Sets the API name form and, in the same step, overwrites the layout's free_text_member: true for
// ObjectAndFileName and false for every other form. Whatever the layout held before is replaced.
// Example: BusinessProcess takes ObjectAndFileName and ends with true, while CustomLabel takes
// ContainerMember and ends with false.
constexpr TypeDescriptor with_name_form(TypeDescriptor descriptor, ApiNameForm form) {
    descriptor.api_name_form = form;
    // The assignment runs on every call, so wrapping a row twice keeps only the last form's value.
    descriptor.source_layout.free_text_member = form == ApiNameForm::ObjectAndFileName;
    return descriptor;
}

// The org names these components in free text, not by a developer name.
constexpr TypeDescriptor named_in_free_text(TypeDescriptor descriptor) {
    // Applies ApiNameForm::FileName through with_name_form. The seven users are Audience,
    // EntitlementProcess, GlobalValueSetTranslation, KeywordList, MilestoneType, ModerationRule
    // and Profile.
    return with_name_form(descriptor, ApiNameForm::FileName);
}

// The thirteen fixed rows, in this order: custom field, three CustomObject-typed rows, Apex class
// and trigger, the two bundle types, Visualforce page, page layout, flow, and the two RevenueCloud
// record documents. The three CustomObject rows share API type, layout and inventory; they differ
// in filter, properties, labels and selectable. Their filters split names: "X__mdt" passes only
// the second, "X__e" only the third, and "Account" only the first.
constexpr std::array<TypeDescriptor, kFixedTypeCount> kFixedDescriptors = {
    fixed(no_filter(), layout(Layout::ObjectField, "CustomField"),
          InventorySource::object_catalogue(), "CustomField", kCustomFieldProperties,
          "Custom Fields", "Custom Field", "CustomObject", "Objects & Custom Fields",
          {true, true, false, false, NameForm::ObjectMember, MetadataCategory::Core}),
    fixed(excluded_suffixes(kCustomObjectExcludedSuffixes),
          layout(Layout::ObjectFolder, "CustomObject"), InventorySource::object_catalogue(),
          "CustomObject", kCustomObjectProperties, "Custom Objects", "Custom Object", std::nullopt,
          std::nullopt, {false, true, false, false, NameForm::Plain, MetadataCategory::Core}),
    fixed(required_suffix("__mdt"), layout(Layout::ObjectFolder, "CustomObject"),
          InventorySource::object_catalogue(), "CustomObject", kCustomMetadataTypeProperties,
          "Custom Metadata Types", "Custom Metadata Type", std::nullopt, std::nullopt,
          {true, true, false, false, NameForm::Plain, MetadataCategory::Core}),
    fixed(required_suffix("__e"), layout(Layout::ObjectFolder, "CustomObject"),
          InventorySource::object_catalogue(), "CustomObject", kPlatformEventProperties,
          "Platform Events", "Platform Event", std::nullopt, std::nullopt,
          {true, true, false, false, NameForm::Plain, MetadataCategory::Core}),
    fixed(no_filter(), layout(Layout::CodeFile, "classes", "cls", "ApexClass"),
          listing("ApexClass"), "ApexClass", kApexCodeProperties, "Apex Classes", "Apex Class",
          std::nullopt, std::nullopt,
          {true, true, true, false, NameForm::Code, MetadataCategory::Core}),
    fixed(no_filter(), layout(Layout::CodeFile, "triggers", "trigger", "ApexTrigger"),
          listing("ApexTrigger"), "ApexTrigger", kApexCodeProperties, "Apex Triggers",
          "Apex Trigger", std::nullopt, std::nullopt,
          {true, true, true, false, NameForm::Code, MetadataCategory::Core}),
    fixed(no_filter(), bundle_folder("lwc"), listing("LightningComponentBundle"),
          "LightningComponentBundle", {}, "Lightning Web Components", "Lightning Web Component",
          std::nullopt, std::nullopt,
          {true, true, false, false, NameForm::Plain, MetadataCategory::Core}),
    fixed(no_filter(), bundle_folder("aura"), listing("AuraDefinitionBundle"),
          "AuraDefinitionBundle", {}, "Aura Components", "Aura Component", std::nullopt,
          std::nullopt, {true, true, false, false, NameForm::Plain, MetadataCategory::Core}),
    fixed(no_filter(), layout(Layout::CodeFile, "pages", "page", "ApexPage"), listing("ApexPage"),
          "ApexPage", kApexPageProperties, "Visualforce Pages", "Visualforce Page", std::nullopt,
          std::nullopt, {true, true, false, false, NameForm::Plain, MetadataCategory::Core}),
    with_name_form(fixed(no_filter(), layout(Layout::LayoutFile, "Layout"), listing("Layout"),
                         "Layout", {}, "Page Layouts", "Page Layout", std::nullopt, std::nullopt,
                         {true, true, false, true, NameForm::Plain, MetadataCategory::Core}),
                   ApiNameForm::LayoutName),
    fixed(no_filter(), layout(Layout::FlowFile, "Flow"), listing("Flow"), "Flow", kFlowProperties,
          "Flows", "Flow", std::nullopt, std::nullopt,
          {true, true, true, true, NameForm::Plain, MetadataCategory::Core}),
    fixed(no_filter(), record_document_layout("productBundles", "productBundle", "ProductBundle"),
          InventorySource::revenue_cloud_records(0), "ProductBundle", {}, "Product Bundles",
          "Product Bundle", std::nullopt, std::nullopt,
          {true, false, false, true, NameForm::Plain, MetadataCategory::RevenueCloud}),
    fixed(no_filter(),
          record_document_layout("constraintModels", "constraintModel", "ConstraintModel"),
          InventorySource::revenue_cloud_records(1), "ConstraintModel", {}, "Constraint Models",
          "Constraint Model", std::nullopt, std::nullopt,
          {true, false, false, true, NameForm::Plain, MetadataCategory::RevenueCloud}),
};

// ---- Generic records ----
// Every generic record is listed through the metadata listing under its own name, compares no
// listed property but its whole text, has no parent and a plain name; its root element is its
// own type name, except that a container child names the container's root.

constexpr TypeDescriptor generic(std::string_view name, SourceLayout source_layout,
                                 std::string_view plural_label, std::string_view singular_label,
                                 MetadataCategory category) {
    // Fills the fifteen aggregate members positionally. The one name serves as both the listing
    // key and api_type_name, and the properties span is empty. The flags read selectable, deployed
    // as metadata, no test screen, whole-text compare. Rows that differ from these defaults are
    // adjusted afterwards by the wrapper functions below, not by extra parameters here.
    return {no_filter(),    source_layout,   listing(name), name, {},   plural_label,
            singular_label, std::nullopt,    std::nullopt,  true, true, false,
            true,           NameForm::Plain, category};
}

// Most generic rows use this: files of one type in one folder with one suffix, with the record
// name passed again as the root element. Example: ApexTestSuite reads folder "testSuites" with
// suffix "testSuite" and root "ApexTestSuite". The folder and suffix need not follow the name's
// spelling or case, as "Canvases" and "Canvas" do for CanvasMetadata.
constexpr TypeDescriptor folder_file(std::string_view name, std::string_view folder,
                                     std::string_view suffix, std::string_view plural_label,
                                     std::string_view singular_label, MetadataCategory category) {
    return generic(name, layout(Layout::FolderFile, folder, suffix, name), plural_label,
                   singular_label, category);
}

// Same as folder_file but with the ObjectSubfolderFile kind. It is used by BusinessProcess,
// CompactLayout, FieldSet, Index, ListView, RecordType, SharingReason, ValidationRule and WebLink.
constexpr TypeDescriptor subfolder_file(std::string_view name, std::string_view folder,
                                        std::string_view suffix, std::string_view plural_label,
                                        std::string_view singular_label,
                                        MetadataCategory category) {
    return generic(name, layout(Layout::ObjectSubfolderFile, folder, suffix, name), plural_label,
                   singular_label, category);
}

// Builds a row with the ContainerChild kind. The layout's root-element slot receives
// container_root rather than the row's own name. The optional fixed file name is kept, and
// child_element is stored last. The row then takes ApiNameForm::ContainerMember, which through
// with_name_form leaves free_text_member false. Example: the three sharing rule rows share folder
// "sharingRules", suffix "sharingRules" and root "SharingRules", and differ only in child element.
constexpr TypeDescriptor
container_child(std::string_view name, std::optional<std::string_view> fixed_file_name,
                std::string_view folder, std::string_view suffix, std::string_view container_root,
                std::string_view child_element, std::string_view plural_label,
                std::string_view singular_label, MetadataCategory category) {
    // CustomLabel is the only container row with a fixed file name, "CustomLabels".
    // AssignmentRule, AutoResponseRule, EscalationRule and the sharing rules pass std::nullopt.
    return with_name_form(generic(name,
                                  {Layout::ContainerChild, folder, suffix, container_root,
                                   fixed_file_name, child_element},
                                  plural_label, singular_label, category),
                          ApiNameForm::ContainerMember);
}

// The Salesforce CLI reads these types' files only inside their own folder, and takes from that
// folder only the files named with their suffix.
constexpr TypeDescriptor folder_only(TypeDescriptor descriptor) {
    // Sets folder_only and leaves everything else as built. It is applied to CustomSite,
    // EmailServicesFunction, FieldRestrictionRule and RestrictionRule. The suffix "rule" is shared
    // by FieldRestrictionRule, RestrictionRule and ModerationRule. Of these three, only
    // ModerationRule, in folder "moderation", is not marked.
    descriptor.source_layout.folder_only = true;
    return descriptor;
}

// Clears selectable on one generic row; ExpressionSetDefinition is its only user, and every other
// generic row stays selectable as generic() sets it.
constexpr TypeDescriptor not_selectable(TypeDescriptor descriptor) {
    descriptor.selectable = false;
    return descriptor;
}

// Fills the optional group_label, which generic() leaves empty. Only the
// ExpressionSetDefinitionVersion row uses it. Its label "Expression Set Definitions" is the same
// text as the plural label of the not-selectable ExpressionSetDefinition row just before it.
constexpr TypeDescriptor with_group_label(TypeDescriptor descriptor, std::string_view label) {
    descriptor.group_label = label;
    return descriptor;
}

// Indexes travel inside `MetadataType` values and ordered maps: a row keeps its place.
constexpr std::array<TypeDescriptor, kGenericTypeCount> kGenericDescriptors = {
    /* 0 */ folder_file("ActionLauncherItemDef", "ActionLauncherItemDef", "actionLauncherItemDef",
                        "Action Launcher Item Defs", "Action Launcher Item Def",
                        MetadataCategory::UiAndNavigation),
    /* 1 */
    folder_file("ActionLinkGroupTemplate", "actionLinkGroupTemplates", "actionLinkGroupTemplate",
                "Action Link Group Templates", "Action Link Group Template",
                MetadataCategory::UiAndNavigation),
    /* 2 */
    folder_file("ActionPlanTemplate", "actionPlanTemplates", "apt", "Action Plan Templates",
                "Action Plan Template", MetadataCategory::Automation),
    /* 3 */
    folder_file("AnalyticsDashboard", "analyticsDashboards", "uadash", "Analytics Dashboards",
                "Analytics Dashboard", MetadataCategory::MarketingAndDataCloud),
    /* 4 */
    folder_file("AnalyticsVisualization", "analyticsVisualizations", "uaviz",
                "Analytics Visualizations", "Analytics Visualization",
                MetadataCategory::MarketingAndDataCloud),
    /* 5 */
    folder_file("AnalyticsWorkspace", "analyticsWorkspaces", "uawork", "Analytics Workspaces",
                "Analytics Workspace", MetadataCategory::MarketingAndDataCloud),
    /* 6 */
    folder_file("AnimationRule", "animationRules", "animationRule", "Animation Rules",
                "Animation Rule", MetadataCategory::UiAndNavigation),
    /* 7 */
    folder_file("ApexTestSuite", "testSuites", "testSuite", "Apex Test Suites", "Apex Test Suite",
                MetadataCategory::Code),
    /* 8 */
    folder_file("ApiNamedQuery", "apiNamedQueries", "apiNamedQuery", "API Named Queries",
                "API Named Query", MetadataCategory::Code),
    /* 9 */
    folder_file("AppMenu", "appMenus", "appMenu", "App Menus", "App Menu",
                MetadataCategory::UiAndNavigation),
    /* 10 */
    folder_file("ApprovalProcess", "approvalProcesses", "approvalProcess", "Approval Processes",
                "Approval Process", MetadataCategory::Automation),
    /* 11 */
    container_child("AssignmentRule", std::nullopt, "assignmentRules", "assignmentRules",
                    "AssignmentRules", "assignmentRule", "Assignment Rules", "Assignment Rule",
                    MetadataCategory::Automation),
    /* 12 */
    // A site's default audience is named after the site: "Default_" and the site's name.
    named_in_free_text(folder_file("Audience", "audience", "audience", "Audiences", "Audience",
                                   MetadataCategory::ExperienceCloud)),
    /* 13 */
    container_child("AutoResponseRule", std::nullopt, "autoResponseRules", "autoResponseRules",
                    "AutoResponseRules", "autoResponseRule", "Auto Response Rules",
                    "Auto Response Rule", MetadataCategory::Automation),
    /* 14 */
    folder_file("BatchProcessJobDefinition", "batchProcessJobDefinitions",
                "batchProcessJobDefinition", "Batch Process Job Definitions",
                "Batch Process Job Definition", MetadataCategory::Code),
    /* 15 */
    folder_file("BrandingSet", "brandingSets", "brandingSet", "Branding Sets", "Branding Set",
                MetadataCategory::UiAndNavigation),
    /* 16 */
    folder_file("BriefcaseDefinition", "briefcaseDefinitions", "briefcaseDefinition",
                "Briefcase Definitions", "Briefcase Definition", MetadataCategory::ExperienceCloud),
    /* 17 */
    with_name_form(subfolder_file("BusinessProcess", "businessProcesses", "businessProcess",
                                  "Business Processes", "Business Process",
                                  MetadataCategory::ObjectsAndFields),
                   ApiNameForm::ObjectAndFileName),
    /* 18 */
    folder_file("CMSConnectSource", "cmsConnectSource", "cmsConnectSource", "CMS Connect Sources",
                "CMS Connect Source", MetadataCategory::ExperienceCloud),
    /* 19 */
    folder_file("CallCenter", "callCenters", "callCenter", "Call Centers", "Call Center",
                MetadataCategory::ServiceCloud),
    /* 20 */
    folder_file("CallCenterRoutingMap", "callCenterRoutingMaps", "callCenterRoutingMap",
                "Call Center Routing Maps", "Call Center Routing Map",
                MetadataCategory::ServiceCloud),
    /* 21 */
    folder_file("CallCoachingMediaProvider", "callCoachingMediaProviders",
                "callCoachingMediaProvider", "Call Coaching Media Providers",
                "Call Coaching Media Provider", MetadataCategory::ServiceCloud),
    /* 22 */
    folder_file("CampaignInfluenceModel", "campaignInfluenceModels", "campaignInfluenceModel",
                "Campaign Influence Models", "Campaign Influence Model",
                MetadataCategory::SalesCloud),
    /* 23 */
    folder_file("CanvasMetadata", "Canvases", "Canvas", "Canvas Metadata", "Canvas Metadata",
                MetadataCategory::Code),
    /* 24 */
    folder_file("CaseSubjectParticle", "CaseSubjectParticles", "CaseSubjectParticle",
                "Case Subject Particles", "Case Subject Particle", MetadataCategory::ServiceCloud),
    /* 25 */
    folder_file("ChannelLayout", "channelLayouts", "channelLayout", "Channel Layouts",
                "Channel Layout", MetadataCategory::ServiceCloud),
    /* 26 */
    folder_file("ChannelObjectLinkingRule", "ChannelObjectLinkingRules", "ChannelObjectLinkingRule",
                "Channel Object Linking Rules", "Channel Object Linking Rule",
                MetadataCategory::Automation),
    /* 27 */
    folder_file("ChatterExtension", "ChatterExtensions", "ChatterExtension", "Chatter Extensions",
                "Chatter Extension", MetadataCategory::ExperienceCloud),
    /* 28 */
    folder_file("ChoiceList", "ChoiceList", "ChoiceList", "Choice Lists", "Choice List",
                MetadataCategory::Code),
    /* 29 */
    folder_file("CommunityTemplateDefinition", "communityTemplateDefinitions",
                "communityTemplateDefinition", "Community Template Definitions",
                "Community Template Definition", MetadataCategory::ExperienceCloud),
    /* 30 */
    folder_file("CommunityThemeDefinition", "communityThemeDefinitions", "communityThemeDefinition",
                "Community Theme Definitions", "Community Theme Definition",
                MetadataCategory::ExperienceCloud),
    /* 31 */
    subfolder_file("CompactLayout", "compactLayouts", "compactLayout", "Compact Layouts",
                   "Compact Layout", MetadataCategory::ObjectsAndFields),
    /* 32 */
    folder_file("ContextDefinition", "contextDefinitions", "contextDefinition",
                "Context Definitions", "Context Definition", MetadataCategory::RevenueCloud),
    /* 33 */
    folder_file("ConvIntelligenceSignalRule", "ConvIntelligenceSignalRule",
                "ConvIntelligenceSignalRule", "Conv Intelligence Signal Rules",
                "Conv Intelligence Signal Rule", MetadataCategory::ServiceCloud),
    /* 34 */
    folder_file("ConversationMessageDefinition", "conversationMessageDefinitions",
                "conversationMessageDefinition", "Conversation Message Definitions",
                "Conversation Message Definition", MetadataCategory::ServiceCloud),
    /* 35 */
    folder_file("CorsWhitelistOrigin", "corsWhitelistOrigins", "corsWhitelistOrigin",
                "CORS Whitelist Origins", "CORS Whitelist Origin",
                MetadataCategory::IntegrationAndAuth),
    /* 36 */
    folder_file("CspTrustedSite", "cspTrustedSites", "cspTrustedSite", "CSP Trusted Sites",
                "CSP Trusted Site", MetadataCategory::IntegrationAndAuth),
    /* 37 */
    folder_file("CustomApplication", "applications", "app", "Custom Applications",
                "Custom Application", MetadataCategory::UiAndNavigation),
    /* 38 */
    folder_file("CustomApplicationComponent", "customApplicationComponents",
                "customApplicationComponent", "Custom Application Components",
                "Custom Application Component", MetadataCategory::UiAndNavigation),
    /* 39 */
    folder_file("CustomFeedFilter", "feedFilters", "feedFilter", "Custom Feed Filters",
                "Custom Feed Filter", MetadataCategory::UiAndNavigation),
    /* 40 */
    folder_file("CustomHelpMenuSection", "customHelpMenuSections", "customHelpMenuSection",
                "Custom Help Menu Sections", "Custom Help Menu Section",
                MetadataCategory::UiAndNavigation),
    /* 41 */
    container_child("CustomLabel", "CustomLabels", "labels", "labels", "CustomLabels", "labels",
                    "Custom Labels", "Custom Label", MetadataCategory::Localization),
    /* 42 */
    folder_file("CustomMetadata", "customMetadata", "md", "Custom Metadata Records",
                "Custom Metadata Record", MetadataCategory::ObjectsAndFields),
    /* 43 */
    folder_file("CustomNotificationType", "notificationtypes", "notiftype",
                "Custom Notification Types", "Custom Notification Type",
                MetadataCategory::ObjectsAndFields),
    /* 44 */
    folder_file("CustomPermission", "customPermissions", "customPermission", "Custom Permissions",
                "Custom Permission", MetadataCategory::SecurityAndSharing),
    /* 45 */
    folder_only(folder_file("CustomSite", "sites", "site", "Custom Sites", "Custom Site",
                            MetadataCategory::ServiceCloud)),
    /* 46 */
    folder_file("CustomTab", "tabs", "tab", "Custom Tabs", "Custom Tab",
                MetadataCategory::UiAndNavigation),
    /* 47 */
    folder_file("DataCategoryGroup", "datacategorygroups", "datacategorygroup",
                "Data Category Groups", "Data Category Group", MetadataCategory::ServiceCloud),
    /* 48 */
    folder_file("DecisionMatrixDefinition", "decisionMatrixDefinition", "decisionMatrixDefinition",
                "Decision Matrix Definitions", "Decision Matrix Definition",
                MetadataCategory::RevenueCloud),
    /* 49 */
    folder_file("DecisionMatrixDefinitionVersion", "decisionMatrixVersion", "decisionMatrixVersion",
                "Decision Matrix Definition Versions", "Decision Matrix Definition Version",
                MetadataCategory::RevenueCloud),
    /* 50 */
    folder_file("DecisionTable", "decisionTables", "decisionTable", "Decision Tables",
                "Decision Table", MetadataCategory::RevenueCloud),
    /* 51 */
    folder_file("DecisionTableDatasetLink", "decisionTableDatasetLinks", "decisionTableDatasetLink",
                "Decision Table Dataset Links", "Decision Table Dataset Link",
                MetadataCategory::RevenueCloud),
    /* 52 */
    folder_file("DelegateGroup", "delegateGroups", "delegateGroup", "Delegate Groups",
                "Delegate Group", MetadataCategory::SecurityAndSharing),
    /* 53 */
    folder_file("DuplicateRule", "duplicateRules", "duplicateRule", "Duplicate Rules",
                "Duplicate Rule", MetadataCategory::ObjectsAndFields),
    /* 54 */
    folder_only(folder_file("EmailServicesFunction", "emailservices", "xml",
                            "Email Services Functions", "Email Services Function",
                            MetadataCategory::IntegrationAndAuth)),
    /* 55 */
    folder_file("EmbeddedServiceBranding", "EmbeddedServiceBranding", "EmbeddedServiceBranding",
                "Embedded Service Brandings", "Embedded Service Branding",
                MetadataCategory::ServiceCloud),
    /* 56 */
    folder_file("EmbeddedServiceConfig", "EmbeddedServiceConfig", "EmbeddedServiceConfig",
                "Embedded Service Configs", "Embedded Service Config",
                MetadataCategory::ServiceCloud),
    /* 57 */
    folder_file("EmbeddedServiceFlowConfig", "EmbeddedServiceFlowConfig",
                "EmbeddedServiceFlowConfig", "Embedded Service Flow Configs",
                "Embedded Service Flow Config", MetadataCategory::ServiceCloud),
    /* 58 */
    folder_file("EmbeddedServiceMenuSettings", "EmbeddedServiceMenuSettings",
                "EmbeddedServiceMenuSettings", "Embedded Service Menu Settings",
                "Embedded Service Menu Settings", MetadataCategory::ServiceCloud),
    /* 59 */
    named_in_free_text(folder_file("EntitlementProcess", "entitlementProcesses",
                                   "entitlementProcess", "Entitlement Processes",
                                   "Entitlement Process", MetadataCategory::ServiceCloud)),
    /* 60 */
    folder_file("EntitlementTemplate", "entitlementTemplates", "entitlementTemplate",
                "Entitlement Templates", "Entitlement Template", MetadataCategory::ServiceCloud),
    /* 61 */
    container_child("EscalationRule", std::nullopt, "escalationRules", "escalationRules",
                    "EscalationRules", "escalationRule", "Escalation Rules", "Escalation Rule",
                    MetadataCategory::Automation),
    /* 62 */
    folder_file("EventRelayConfig", "eventRelays", "eventRelay", "Event Relay Configs",
                "Event Relay Config", MetadataCategory::IntegrationAndAuth),
    /* 63 */
    not_selectable(folder_file("ExpressionSetDefinition", "expressionSetDefinition",
                               "expressionSetDefinition", "Expression Set Definitions",
                               "Expression Set Definition", MetadataCategory::RevenueCloud)),
    /* 64 */
    with_group_label(folder_file("ExpressionSetDefinitionVersion", "expressionSetVersion",
                                 "expressionSetVersion", "Expression Set Definition Versions",
                                 "Expression Set Definition Version",
                                 MetadataCategory::RevenueCloud),
                     "Expression Set Definitions"),
    /* 65 */
    folder_file("ExpressionSetMessageToken", "expressionSetMessageToken",
                "expressionSetMessageToken", "Expression Set Message Tokens",
                "Expression Set Message Token", MetadataCategory::RevenueCloud),
    /* 66 */
    folder_file("ExpressionSetObjectAlias", "expressionSetObjectAlias", "expressionSetObjectAlias",
                "Expression Set Object Aliases", "Expression Set Object Alias",
                MetadataCategory::RevenueCloud),
    /* 67 */
    folder_file("ExternalDataConnector", "externalDataConnectors", "externalDataConnector",
                "External Data Connectors", "External Data Connector",
                MetadataCategory::MarketingAndDataCloud),
    /* 68 */
    folder_file("ExternalServiceRegistration", "externalServiceRegistrations",
                "externalServiceRegistration", "External Service Registrations",
                "External Service Registration", MetadataCategory::IntegrationAndAuth),
    /* 69 */
    folder_only(folder_file("FieldRestrictionRule", "fieldRestrictionRules", "rule",
                            "Field Restriction Rules", "Field Restriction Rule",
                            MetadataCategory::SecurityAndSharing)),
    /* 70 */
    subfolder_file("FieldSet", "fieldSets", "fieldSet", "Field Sets", "Field Set",
                   MetadataCategory::ObjectsAndFields),
    /* 71 */
    folder_file("FlexiPage", "flexipages", "flexipage", "Flexi Pages", "Flexi Page",
                MetadataCategory::UiAndNavigation),
    /* 72 */
    folder_file("FlowCategory", "flowCategories", "flowCategory", "Flow Categories",
                "Flow Category", MetadataCategory::Automation),
    /* 73 */
    folder_file("FlowTest", "flowtests", "flowtest", "Flow Tests", "Flow Test",
                MetadataCategory::Automation),
    /* 74 */
    folder_file("FlowValueMap", "flowValueMaps", "flowvaluemap", "Flow Value Maps",
                "Flow Value Map", MetadataCategory::Automation),
    /* 75 */
    folder_file("ForecastingFilter", "forecastingFilters", "forecastingFilter",
                "Forecasting Filters", "Forecasting Filter", MetadataCategory::SalesCloud),
    /* 76 */
    folder_file("ForecastingFilterCondition", "forecastingFilterConditions",
                "forecastingFilterCondition", "Forecasting Filter Conditions",
                "Forecasting Filter Condition", MetadataCategory::SalesCloud),
    /* 77 */
    folder_file("ForecastingGroup", "forecastingGroups", "forecastingGroup", "Forecasting Groups",
                "Forecasting Group", MetadataCategory::SalesCloud),
    /* 78 */
    folder_file("ForecastingSourceDefinition", "forecastingSourceDefinitions",
                "forecastingSourceDefinition", "Forecasting Source Definitions",
                "Forecasting Source Definition", MetadataCategory::SalesCloud),
    /* 79 */
    folder_file("ForecastingType", "forecastingTypes", "forecastingType", "Forecasting Types",
                "Forecasting Type", MetadataCategory::SalesCloud),
    /* 80 */
    folder_file("ForecastingTypeSource", "forecastingTypeSources", "forecastingTypeSource",
                "Forecasting Type Sources", "Forecasting Type Source",
                MetadataCategory::SalesCloud),
    /* 81 */
    folder_file("GlobalValueSet", "globalValueSets", "globalValueSet", "Global Value Sets",
                "Global Value Set", MetadataCategory::ObjectsAndFields),
    /* 82 */
    named_in_free_text(folder_file("GlobalValueSetTranslation", "globalValueSetTranslations",
                                   "globalValueSetTranslation", "Global Value Set Translations",
                                   "Global Value Set Translation", MetadataCategory::Localization)),
    /* 83 */
    folder_file("IPAddressRange", "IPAddressRanges", "IPAddressRange", "IP Address Ranges",
                "IP Address Range", MetadataCategory::SecurityAndSharing),
    /* 84 */
    subfolder_file("Index", "indexes", "index", "Indexes", "Index",
                   MetadataCategory::ObjectsAndFields),
    /* 85 */
    folder_file("IntegrationProviderDef", "integrationProviderDefinitions",
                "integrationProviderDefinition", "Integration Provider Defs",
                "Integration Provider Def", MetadataCategory::IntegrationAndAuth),
    /* 86 */
    folder_file("InvocableActionExtension", "invocableactionextensions", "invocableactionextension",
                "Invocable Action Extensions", "Invocable Action Extension",
                MetadataCategory::Automation),
    /* 87 */
    named_in_free_text(folder_file("KeywordList", "moderation", "keywords", "Keyword Lists",
                                   "Keyword List", MetadataCategory::ExperienceCloud)),
    /* 88 */
    folder_file("LeadConvertSettings", "LeadConvertSettings", "LeadConvertSetting",
                "Lead Convert Settings", "Lead Convert Settings",
                MetadataCategory::UiAndNavigation),
    /* 89 */
    folder_file("Letterhead", "letterhead", "letter", "Letterheads", "Letterhead",
                MetadataCategory::EmailAndTemplates),
    /* 90 */
    folder_file("LightningExperienceTheme", "lightningExperienceThemes", "lightningExperienceTheme",
                "Lightning Experience Themes", "Lightning Experience Theme",
                MetadataCategory::UiAndNavigation),
    /* 91 */
    folder_file("LightningMessageChannel", "messageChannels", "messageChannel",
                "Lightning Message Channels", "Lightning Message Channel", MetadataCategory::Code),
    /* 92 */
    folder_file("LightningOnboardingConfig", "lightningOnboardingConfigs",
                "lightningOnboardingConfig", "Lightning Onboarding Configs",
                "Lightning Onboarding Config", MetadataCategory::UiAndNavigation),
    /* 93 */
    subfolder_file("ListView", "listViews", "listView", "List Views", "List View",
                   MetadataCategory::ObjectsAndFields),
    /* 94 */
    folder_file("LiveChatSensitiveDataRule", "liveChatSensitiveDataRule",
                "liveChatSensitiveDataRule", "Live Chat Sensitive Data Rules",
                "Live Chat Sensitive Data Rule", MetadataCategory::ServiceCloud),
    /* 95 */
    folder_file("ManagedContentType", "managedContentTypes", "managedContentType",
                "Managed Content Types", "Managed Content Type", MetadataCategory::ExperienceCloud),
    /* 96 */
    folder_file("ManagedEventSubscription", "managedEventSubscriptions", "managedEventSubscription",
                "Managed Event Subscriptions", "Managed Event Subscription",
                MetadataCategory::Automation),
    /* 97 */
    folder_file("McpServerDefinition", "mcpServerDefinitions", "mcpServerDefinition",
                "MCP Server Definitions", "MCP Server Definition",
                MetadataCategory::IntegrationAndAuth),
    /* 98 */
    folder_file("MessagingChannel", "messagingChannels", "messagingChannel", "Messaging Channels",
                "Messaging Channel", MetadataCategory::ServiceCloud),
    /* 99 */
    named_in_free_text(folder_file("MilestoneType", "milestoneTypes", "milestoneType",
                                   "Milestone Types", "Milestone Type",
                                   MetadataCategory::ServiceCloud)),
    /* 100 */
    folder_file("MobSecurityCertPinConfig", "mobSecurityCertPinConfigs", "mobSecurityCertPinConfig",
                "Mobile Security Cert Pin Configs", "Mobile Security Cert Pin Config",
                MetadataCategory::Mobile),
    /* 101 */
    folder_file("MobileSecurityAssignment", "mobileSecurityAssignments", "mobileSecurityAssignment",
                "Mobile Security Assignments", "Mobile Security Assignment",
                MetadataCategory::Mobile),
    /* 102 */
    folder_file("MobileSecurityPolicy", "mobileSecurityPolicies", "mobileSecurityPolicy",
                "Mobile Security Policies", "Mobile Security Policy", MetadataCategory::Mobile),
    /* 103 */
    named_in_free_text(folder_file("ModerationRule", "moderation", "rule", "Moderation Rules",
                                   "Moderation Rule", MetadataCategory::ExperienceCloud)),
    /* 104 */
    folder_file("NavigationMenu", "navigationMenus", "navigationMenu", "Navigation Menus",
                "Navigation Menu", MetadataCategory::ExperienceCloud),
    /* 105 */
    folder_file("NotificationTypeConfig", "notificationTypeConfig", "config",
                "Notification Type Configs", "Notification Type Config",
                MetadataCategory::Automation),
    /* 106 */
    folder_file("OauthCustomScope", "oauthcustomscopes", "oauthcustomscope", "OAuth Custom Scopes",
                "OAuth Custom Scope", MetadataCategory::IntegrationAndAuth),
    /* 107 */
    folder_file("OauthTokenExchangeHandler", "oauthtokenexchangehandlers",
                "oauthtokenexchangehandler", "OAuth Token Exchange Handlers",
                "OAuth Token Exchange Handler", MetadataCategory::IntegrationAndAuth),
    /* 108 */
    folder_file("OmniSupervisorConfig", "omniSupervisorConfigs", "omniSupervisorConfig",
                "Omni Supervisor Configs", "Omni Supervisor Config",
                MetadataCategory::ServiceCloud),
    /* 109 */
    folder_file("PathAssistant", "pathAssistants", "pathAssistant", "Path Assistants",
                "Path Assistant", MetadataCategory::UiAndNavigation),
    /* 110 */
    folder_file("PermissionSet", "permissionsets", "permissionset", "Permission Sets",
                "Permission Set", MetadataCategory::SecurityAndSharing),
    /* 111 */
    folder_file("PermissionSetGroup", "permissionsetgroups", "permissionsetgroup",
                "Permission Set Groups", "Permission Set Group",
                MetadataCategory::SecurityAndSharing),
    /* 112 */
    folder_file("PipelineInspMetricConfig", "pipelineInspMetricConfigs", "pipelineInspMetricConfig",
                "Pipeline Insp Metric Configs", "Pipeline Insp Metric Config",
                MetadataCategory::Analytics),
    /* 113 */
    folder_file("PlatformCachePartition", "cachePartitions", "cachePartition",
                "Platform Cache Partitions", "Platform Cache Partition", MetadataCategory::Code),
    /* 114 */
    folder_file("PlatformEventChannel", "platformEventChannels", "platformEventChannel",
                "Platform Event Channels", "Platform Event Channel",
                MetadataCategory::IntegrationAndAuth),
    /* 115 */
    folder_file("PlatformEventChannelMember", "platformEventChannelMembers",
                "platformEventChannelMember", "Platform Event Channel Members",
                "Platform Event Channel Member", MetadataCategory::IntegrationAndAuth),
    /* 116 */
    folder_file("PlatformEventSubscriberConfig", "PlatformEventSubscriberConfigs",
                "platformEventSubscriberConfig", "Platform Event Subscriber Configs",
                "Platform Event Subscriber Config", MetadataCategory::IntegrationAndAuth),
    /* 117 */
    folder_file("PresenceDeclineReason", "presenceDeclineReasons", "presenceDeclineReason",
                "Presence Decline Reasons", "Presence Decline Reason",
                MetadataCategory::ServiceCloud),
    /* 118 */
    folder_file("PresenceUserConfig", "presenceUserConfigs", "presenceUserConfig",
                "Presence User Configs", "Presence User Config", MetadataCategory::ServiceCloud),
    /* 119 */
    folder_file("PricingActionParameters", "pricingActionParameters", "pricingActionParameters",
                "Pricing Action Parameters", "Pricing Action Parameters",
                MetadataCategory::RevenueCloud),
    /* 120 */
    folder_file("PricingRecipe", "pricingRecipe", "pricingRecipe", "Pricing Recipes",
                "Pricing Recipe", MetadataCategory::RevenueCloud),
    /* 121 */
    folder_file("ProcedurePlanDefinition", "procedurePlanDefinitions", "procedurePlanDefinition",
                "Procedure Plan Definitions", "Procedure Plan Definition",
                MetadataCategory::RevenueCloud),
    /* 122 */
    folder_file("ProductAttributeSet", "productAttributeSets", "productAttributeSet",
                "Product Attribute Sets", "Product Attribute Set", MetadataCategory::RevenueCloud),
    /* 123 */
    named_in_free_text(folder_file("Profile", "profiles", "profile", "Profiles", "Profile",
                                   MetadataCategory::SecurityAndSharing)),
    /* 124 */
    folder_file("Prompt", "prompts", "prompt", "Prompts", "Prompt",
                MetadataCategory::UiAndNavigation),
    /* 125 */
    folder_file("QueueRoutingConfig", "queueRoutingConfigs", "queueRoutingConfig",
                "Queue Routing Configs", "Queue Routing Config", MetadataCategory::ServiceCloud),
    /* 126 */
    folder_file("QuickAction", "quickActions", "quickAction", "Quick Actions", "Quick Action",
                MetadataCategory::UiAndNavigation),
    /* 127 */
    folder_file("RecordActionDeployment", "recordActionDeployments", "deployment",
                "Record Action Deployments", "Record Action Deployment",
                MetadataCategory::Automation),
    /* 128 */
    subfolder_file("RecordType", "recordTypes", "recordType", "Record Types", "Record Type",
                   MetadataCategory::ObjectsAndFields),
    /* 129 */
    folder_file("RedirectWhitelistUrl", "redirectWhitelistUrls", "redirectWhitelistUrl",
                "Redirect Whitelist Urls", "Redirect Whitelist Url",
                MetadataCategory::IntegrationAndAuth),
    /* 130 */
    folder_file("RemoteSiteSetting", "remoteSiteSettings", "remoteSite", "Remote Site Settings",
                "Remote Site Setting", MetadataCategory::IntegrationAndAuth),
    /* 131 */
    folder_file("ReportType", "reportTypes", "reportType", "Report Types", "Report Type",
                MetadataCategory::Analytics),
    /* 132 */
    folder_only(folder_file("RestrictionRule", "restrictionRules", "rule", "Restriction Rules",
                            "Restriction Rule", MetadataCategory::SecurityAndSharing)),
    /* 133 */
    folder_file("SearchCustomization", "searchCustomizations", "searchCustomization",
                "Search Customizations", "Search Customization", MetadataCategory::UiAndNavigation),
    /* 134 */
    folder_file("SearchOrgWideObjectConfig", "searchOrgWideConfiguration",
                "searchOrgWideObjectConfig", "Search Org Wide Object Configs",
                "Search Org Wide Object Config", MetadataCategory::UiAndNavigation),
    /* 135 */
    folder_file("ServiceChannel", "serviceChannels", "serviceChannel", "Service Channels",
                "Service Channel", MetadataCategory::ServiceCloud),
    /* 136 */
    folder_file("ServicePresenceStatus", "servicePresenceStatuses", "servicePresenceStatus",
                "Service Presence Statuses", "Service Presence Status",
                MetadataCategory::ServiceCloud),
    /* 137 */
    container_child("SharingCriteriaRule", std::nullopt, "sharingRules", "sharingRules",
                    "SharingRules", "sharingCriteriaRules", "Sharing Criteria Rules",
                    "Sharing Criteria Rule", MetadataCategory::SecurityAndSharing),
    /* 138 */
    container_child("SharingGuestRule", std::nullopt, "sharingRules", "sharingRules",
                    "SharingRules", "sharingGuestRules", "Sharing Guest Rules",
                    "Sharing Guest Rule", MetadataCategory::SecurityAndSharing),
    /* 139 */
    container_child("SharingOwnerRule", std::nullopt, "sharingRules", "sharingRules",
                    "SharingRules", "sharingOwnerRules", "Sharing Owner Rules",
                    "Sharing Owner Rule", MetadataCategory::SecurityAndSharing),
    /* 140 */
    subfolder_file("SharingReason", "sharingReasons", "sharingReason", "Sharing Reasons",
                   "Sharing Reason", MetadataCategory::ObjectsAndFields),
    /* 141 */
    folder_file("SharingSet", "sharingSets", "sharingSet", "Sharing Sets", "Sharing Set",
                MetadataCategory::SecurityAndSharing),
    /* 142 */
    folder_file("Skill", "skills", "skill", "Skills", "Skill", MetadataCategory::ServiceCloud),
    /* 143 */
    folder_file("SkillType", "skilltypes", "skilltype", "Skill Types", "Skill Type",
                MetadataCategory::ServiceCloud),
    /* 144 */
    folder_file("SynonymDictionary", "synonymDictionaries", "synonymDictionary",
                "Synonym Dictionaries", "Synonym Dictionary", MetadataCategory::UiAndNavigation),
    /* 145 */
    folder_file("TopicsForObjects", "topicsForObjects", "topicsForObjects", "Topics For Objects",
                "Topics For Objects", MetadataCategory::ObjectsAndFields),
    /* 146 */
    folder_file("UiFormatSpecificationSet", "uiFormatSpecificationSets", "uiFormatSpecificationSet",
                "UI Format Specification Sets", "UI Format Specification Set",
                MetadataCategory::UiAndNavigation),
    /* 147 */
    folder_file("UserCriteria", "userCriteria", "userCriteria", "User Criteria", "User Criteria",
                MetadataCategory::ExperienceCloud),
    /* 148 */
    folder_file("UserProvisioningConfig", "userProvisioningConfigs", "userProvisioningConfig",
                "User Provisioning Configs", "User Provisioning Config",
                MetadataCategory::SecurityAndSharing),
    /* 149 */
    subfolder_file("ValidationRule", "validationRules", "validationRule", "Validation Rules",
                   "Validation Rule", MetadataCategory::ObjectsAndFields),
    /* 150 */
    subfolder_file("WebLink", "webLinks", "webLink", "Web Links", "Web Link",
                   MetadataCategory::ObjectsAndFields),
};

// Walks adjacent pairs and requires each name to be strictly less than the next, so a duplicate
// name fails too. Examples from the table: "CMSConnectSource" precedes "CallCenter" because 'M'
// (0x4D) sorts below 'a' (0x61), and "IPAddressRange" precedes "Index" for the same reason.
// "ExpressionSetDefinition" precedes "ExpressionSetDefinitionVersion" because it is a prefix of
// it.
constexpr bool generic_names_strictly_sorted() {
    // Starting at 1 compares each row with the one before it; a table of zero or one rows returns
    // true without comparing.
    for (std::size_t i = 1; i < kGenericDescriptors.size(); ++i) {
        // std::string_view orders by unsigned bytes, a prefix first: the order of the lookups.
        if (!(kGenericDescriptors[i - 1].api_type_name < kGenericDescriptors[i].api_type_name)) {
            // The first equal or descending pair ends the walk, and the static_assert below then
            // stops compilation.
            return false;
        }
    }
    return true;
}
// The check runs at compile time, so a misplaced or repeated name stops the build. A new generic
// type can only go at its byte-order position, which moves every later row up by one index.
static_assert(generic_names_strictly_sorted(),
              "generic type names must be strictly increasing in byte order");

// Category display names, indexed by the enum's underlying value, so entry i must name the
// enumerator whose value is i. Seventeen strings are listed, from "Core" at index 0 to "Legacy" at
// index 16. Adding or reordering enumerators needs the matching change here, or names come out
// shifted.
constexpr std::string_view kCategoryNames[kMetadataCategoryCount] = {
    "Core",
    "ObjectsAndFields",
    "Code",
    "UiAndNavigation",
    "Automation",
    "SecurityAndSharing",
    "IntegrationAndAuth",
    "ServiceCloud",
    "ExperienceCloud",
    "Analytics",
    "SalesCloud",
    "EmailAndTemplates",
    "Localization",
    "Mobile",
    "MarketingAndDataCloud",
    "RevenueCloud",
    "Legacy",
};

} // namespace

// Gives callers a fixed-extent view of the compiled-in fixed rows, in declaration order. The view
// refers to namespace-scope constant storage, so nothing is built at start-up and the view stays
// valid for the program's lifetime.
std::span<const TypeDescriptor, kFixedTypeCount> fixed_type_descriptors() {
    return kFixedDescriptors;
}

// Same for the generic rows. The view keeps the byte order proven by the static_assert, and a
// row's position in the view equals its index in the table.
std::span<const TypeDescriptor, kGenericTypeCount> generic_type_descriptors() {
    return kGenericDescriptors;
}

// Converts the enum to its underlying value and uses it to index kCategoryNames. The value is
// tested against kMetadataCategoryCount through check_invariant before the read. Example: if the
// enum numbers its categories in the listed order, RevenueCloud gives 15 and returns
// "RevenueCloud".
std::string_view metadata_category_name(MetadataCategory category) {
    const auto value = static_cast<std::size_t>(category);
    check_invariant(value < kMetadataCategoryCount, "MetadataCategory out of range");
    return kCategoryNames[value];
}

// Maps one root element to a second spelling. "InvocableActionExtension", the root that
// folder_file gives the InvocableActionExtension row, pairs with "InvocableActionExt". Every other
// root returns a default-constructed, empty string_view, which is the function's only result when
// no second spelling exists.
std::string_view other_root_spelling(std::string_view root_element) {
    // The comparison is exact and case-sensitive, so a root differing only in letter case gets the
    // empty result.
    if (root_element == "InvocableActionExtension") {
        return "InvocableActionExt";
    }
    return {};
}

// Checks one object name against the filter's kind. None admits every name, and RequiredSuffix
// admits a name only if it ends with the stored suffix. ExcludedSuffixes rejects a name that ends
// with any listed suffix. Matching is byte-exact and case-sensitive. Example: "Order__e" passes
// required_suffix("__e") and fails the plain CustomObject filter, while "Account" fails both
// suffix filters and passes the plain one.
bool ObjectNameFilter::accepts(std::string_view object_name) const {
    switch (kind) {
    case Kind::None:
        return true;
    case Kind::RequiredSuffix:
        // "Setting__mdt" passes the "__mdt" filter, but "Setting__MDT" does not, because ends_with
        // compares bytes exactly.
        return object_name.ends_with(required_suffix);
    case Kind::ExcludedSuffixes:
        // Returns false at the first matching suffix. With the CustomObject list, "Order__e" fails
        // on the second entry after "__mdt" does not match.
        for (std::string_view suffix : excluded_suffixes) {
            if (object_name.ends_with(suffix)) {
                return false;
            }
        }
        // No listed suffix matched, so the name is admitted. An empty span rejects nothing and so
        // behaves like None.
        return true;
    }
    // Reached only when kind holds a value the switch does not list, such as one cast from an
    // integer. Such a filter admits every name, as None does.
    return true;
}

} // namespace wrenfold
