/*
 * Checks the static type catalogue against an account of it kept in this file: per-category name
 * lists, a table of object-subfolder types, a table of container-child layouts, and a naming rule
 * (folder is the pluralised name with a lowered first letter, suffix is that name unpluralised,
 * labels are the name split into words) with a table of per-type overrides. Each generic row is
 * checked against that account, and each fixed row against a hand-written table in tag order,
 * along with its compared properties. Further cases pin down how inventory sources are ordered,
 * which types keep to their own folder, which types use a non-developer-name API form, and the
 * category wire names. The helpers `pluralize` and `words_of` carry the rule, so they are checked
 * first with fixed strings.
 */
#include "metadata_types/type_catalogue.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "abort.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold {
namespace {

using TypeCatalogueKind = SourceLayout::Kind;

// ---- An independent account of the generic catalogue: category lists, layouts and the
// naming rule with its exceptions. The catalogue must agree with it row by row. ----

const std::map<MetadataCategory, std::vector<std::string>>& generic_names_by_category() {
    // A function-local static, built on the first call and then returned by reference. The map
    // iterates in enum order of the category. Core and Legacy have no list. The lists together
    // must name exactly the generic rows, and a row missing from every list makes the
    // `category_of.at` lookup below throw.
    static const std::map<MetadataCategory, std::vector<std::string>> lists = {
        {MetadataCategory::ObjectsAndFields,
         {"BusinessProcess", "CompactLayout", "CustomMetadata", "CustomNotificationType",
          "DuplicateRule", "FieldSet", "GlobalValueSet", "Index", "ListView", "RecordType",
          "SharingReason", "TopicsForObjects", "ValidationRule", "WebLink"}},
        {MetadataCategory::Code,
         {"ApexTestSuite", "ApiNamedQuery", "BatchProcessJobDefinition", "CanvasMetadata",
          "ChoiceList", "LightningMessageChannel", "PlatformCachePartition"}},
        {MetadataCategory::UiAndNavigation,
         {"ActionLauncherItemDef",
          "ActionLinkGroupTemplate",
          "AnimationRule",
          "AppMenu",
          "BrandingSet",
          "CustomApplication",
          "CustomApplicationComponent",
          "CustomFeedFilter",
          "CustomHelpMenuSection",
          "CustomTab",
          "FlexiPage",
          "LeadConvertSettings",
          "LightningExperienceTheme",
          "LightningOnboardingConfig",
          "PathAssistant",
          "Prompt",
          "QuickAction",
          "SearchCustomization",
          "SearchOrgWideObjectConfig",
          "SynonymDictionary",
          "UiFormatSpecificationSet"}},
        {MetadataCategory::Automation,
         {"ActionPlanTemplate", "ApprovalProcess", "AssignmentRule", "AutoResponseRule",
          "ChannelObjectLinkingRule", "EscalationRule", "FlowCategory", "FlowTest", "FlowValueMap",
          "InvocableActionExtension", "ManagedEventSubscription", "NotificationTypeConfig",
          "RecordActionDeployment"}},
        {MetadataCategory::SecurityAndSharing,
         {"CustomPermission", "DelegateGroup", "FieldRestrictionRule", "IPAddressRange",
          "PermissionSet", "PermissionSetGroup", "Profile", "RestrictionRule",
          "SharingCriteriaRule", "SharingGuestRule", "SharingOwnerRule", "SharingSet",
          "UserProvisioningConfig"}},
        {MetadataCategory::IntegrationAndAuth,
         {"CorsWhitelistOrigin", "CspTrustedSite", "EmailServicesFunction", "EventRelayConfig",
          "ExternalServiceRegistration", "IntegrationProviderDef", "McpServerDefinition",
          "OauthCustomScope", "OauthTokenExchangeHandler", "PlatformEventChannel",
          "PlatformEventChannelMember", "PlatformEventSubscriberConfig", "RedirectWhitelistUrl",
          "RemoteSiteSetting"}},
        {MetadataCategory::ServiceCloud,
         {"CallCenter",
          "CallCenterRoutingMap",
          "CallCoachingMediaProvider",
          "CaseSubjectParticle",
          "ChannelLayout",
          "ConvIntelligenceSignalRule",
          "ConversationMessageDefinition",
          "CustomSite",
          "DataCategoryGroup",
          "EmbeddedServiceBranding",
          "EmbeddedServiceConfig",
          "EmbeddedServiceFlowConfig",
          "EmbeddedServiceMenuSettings",
          "EntitlementProcess",
          "EntitlementTemplate",
          "LiveChatSensitiveDataRule",
          "MessagingChannel",
          "MilestoneType",
          "OmniSupervisorConfig",
          "PresenceDeclineReason",
          "PresenceUserConfig",
          "QueueRoutingConfig",
          "ServiceChannel",
          "ServicePresenceStatus",
          "Skill",
          "SkillType"}},
        {MetadataCategory::ExperienceCloud,
         {"Audience", "BriefcaseDefinition", "CMSConnectSource", "ChatterExtension",
          "CommunityTemplateDefinition", "CommunityThemeDefinition", "KeywordList",
          "ManagedContentType", "ModerationRule", "NavigationMenu", "UserCriteria"}},
        {MetadataCategory::Analytics, {"PipelineInspMetricConfig", "ReportType"}},
        {MetadataCategory::SalesCloud,
         {"CampaignInfluenceModel", "ForecastingFilter", "ForecastingFilterCondition",
          "ForecastingGroup", "ForecastingSourceDefinition", "ForecastingType",
          "ForecastingTypeSource"}},
        {MetadataCategory::EmailAndTemplates, {"Letterhead"}},
        {MetadataCategory::Localization, {"CustomLabel", "GlobalValueSetTranslation"}},
        {MetadataCategory::Mobile,
         {"MobSecurityCertPinConfig", "MobileSecurityAssignment", "MobileSecurityPolicy"}},
        {MetadataCategory::MarketingAndDataCloud,
         {"AnalyticsDashboard", "AnalyticsVisualization", "AnalyticsWorkspace",
          "ExternalDataConnector"}},
        {MetadataCategory::RevenueCloud,
         {"ContextDefinition", "DecisionMatrixDefinition", "DecisionMatrixDefinitionVersion",
          "DecisionTable", "DecisionTableDatasetLink", "ExpressionSetDefinition",
          "ExpressionSetDefinitionVersion", "ExpressionSetMessageToken", "ExpressionSetObjectAlias",
          "PricingActionParameters", "PricingRecipe", "ProcedurePlanDefinition",
          "ProductAttributeSet"}},
    };
    return lists;
}

// Generic types whose layout must be ObjectSubfolderFile. Every other generic row that is not in
// `kContainerChildren` must be FolderFile. All nine also appear in the ObjectsAndFields list, and
// all nine turn up in the own-folder set further down.
const std::set<std::string> kObjectSubfolderTypes = {
    "BusinessProcess", "CompactLayout", "FieldSet",       "Index",   "ListView",
    "RecordType",      "SharingReason", "ValidationRule", "WebLink",
};

// The expected ContainerChild layout of one type. Its fields mirror `fixed_file_name`, `folder`,
// `suffix`, `root_element` and `child_element` of `SourceLayout`, held as strings so they compare
// with the catalogue's views by content.
struct ContainerRow {
    std::optional<std::string> fixed_file_name;
    std::string folder;
    std::string suffix;
    std::string root;
    std::string child;
};

// Seven container-child types. Only CustomLabel has a fixed container file name, "CustomLabels".
// The others are named after the object part of the member name. The three sharing-rule types
// share folder, suffix and root, and differ only in the child element. These seven keys are
// exactly the ContainerMember entries in the API-name-form case.
const std::map<std::string, ContainerRow> kContainerChildren = {
    {"AssignmentRule",
     {std::nullopt, "assignmentRules", "assignmentRules", "AssignmentRules", "assignmentRule"}},
    {"AutoResponseRule",
     {std::nullopt, "autoResponseRules", "autoResponseRules", "AutoResponseRules",
      "autoResponseRule"}},
    {"CustomLabel", {"CustomLabels", "labels", "labels", "CustomLabels", "labels"}},
    {"EscalationRule",
     {std::nullopt, "escalationRules", "escalationRules", "EscalationRules", "escalationRule"}},
    {"SharingCriteriaRule",
     {std::nullopt, "sharingRules", "sharingRules", "SharingRules", "sharingCriteriaRules"}},
    {"SharingGuestRule",
     {std::nullopt, "sharingRules", "sharingRules", "SharingRules", "sharingGuestRules"}},
    {"SharingOwnerRule",
     {std::nullopt, "sharingRules", "sharingRules", "SharingRules", "sharingOwnerRules"}},
};

// Folder, suffix, plural label, singular label; an empty text follows the rule.
struct NamingException {
    std::string folder;
    std::string suffix;
    std::string plural;
    std::string singular;
};

// Keys must be generic type names, which `ExceptionListsNameOnlyCatalogueTypes` checks. Some
// entries override only the path: "CustomTab" gets folder "tabs" and suffix "tab", but its labels
// still follow the rule, giving "Custom Tab" and "Custom Tabs". Others override only the labels:
// for "ApiNamedQuery", `words_of` would give "Api Named Query", so both labels are given here
// while folder and suffix stay derived.
const std::map<std::string, NamingException> kNamingExceptions = {
    {"ActionLauncherItemDef", {"ActionLauncherItemDef", "", "", ""}},
    {"ActionPlanTemplate", {"", "apt", "", ""}},
    {"AnalyticsDashboard", {"", "uadash", "", ""}},
    {"AnalyticsVisualization", {"", "uaviz", "", ""}},
    {"AnalyticsWorkspace", {"", "uawork", "", ""}},
    {"ApexTestSuite", {"testSuites", "testSuite", "", ""}},
    {"ApiNamedQuery", {"", "", "API Named Queries", "API Named Query"}},
    {"Audience", {"audience", "", "", ""}},
    {"CMSConnectSource", {"cmsConnectSource", "cmsConnectSource", "", ""}},
    {"CanvasMetadata", {"Canvases", "Canvas", "Canvas Metadata", "Canvas Metadata"}},
    {"CaseSubjectParticle", {"CaseSubjectParticles", "CaseSubjectParticle", "", ""}},
    {"ChannelObjectLinkingRule", {"ChannelObjectLinkingRules", "ChannelObjectLinkingRule", "", ""}},
    {"ChatterExtension", {"ChatterExtensions", "ChatterExtension", "", ""}},
    {"ChoiceList", {"ChoiceList", "ChoiceList", "", ""}},
    {"ConvIntelligenceSignalRule",
     {"ConvIntelligenceSignalRule", "ConvIntelligenceSignalRule", "", ""}},
    {"CorsWhitelistOrigin", {"", "", "CORS Whitelist Origins", "CORS Whitelist Origin"}},
    {"CspTrustedSite", {"", "", "CSP Trusted Sites", "CSP Trusted Site"}},
    {"CustomApplication", {"applications", "app", "", ""}},
    {"CustomFeedFilter", {"feedFilters", "feedFilter", "", ""}},
    {"CustomMetadata",
     {"customMetadata", "md", "Custom Metadata Records", "Custom Metadata Record"}},
    {"CustomNotificationType", {"notificationtypes", "notiftype", "", ""}},
    {"CustomSite", {"sites", "site", "", ""}},
    {"CustomTab", {"tabs", "tab", "", ""}},
    {"DataCategoryGroup", {"datacategorygroups", "datacategorygroup", "", ""}},
    {"DecisionMatrixDefinition", {"decisionMatrixDefinition", "", "", ""}},
    {"DecisionMatrixDefinitionVersion", {"decisionMatrixVersion", "decisionMatrixVersion", "", ""}},
    {"EmailServicesFunction", {"emailservices", "xml", "", ""}},
    {"EmbeddedServiceBranding", {"EmbeddedServiceBranding", "EmbeddedServiceBranding", "", ""}},
    {"EmbeddedServiceConfig", {"EmbeddedServiceConfig", "EmbeddedServiceConfig", "", ""}},
    {"EmbeddedServiceFlowConfig",
     {"EmbeddedServiceFlowConfig", "EmbeddedServiceFlowConfig", "", ""}},
    {"EmbeddedServiceMenuSettings",
     {"EmbeddedServiceMenuSettings", "EmbeddedServiceMenuSettings",
      "Embedded Service Menu Settings", "Embedded Service Menu Settings"}},
    {"EventRelayConfig", {"eventRelays", "eventRelay", "", ""}},
    {"ExpressionSetDefinition", {"expressionSetDefinition", "", "", ""}},
    {"ExpressionSetDefinitionVersion", {"expressionSetVersion", "expressionSetVersion", "", ""}},
    {"ExpressionSetMessageToken", {"expressionSetMessageToken", "", "", ""}},
    {"ExpressionSetObjectAlias", {"expressionSetObjectAlias", "", "", ""}},
    {"FieldRestrictionRule", {"", "rule", "", ""}},
    {"FlexiPage", {"flexipages", "flexipage", "", ""}},
    {"FlowTest", {"flowtests", "flowtest", "", ""}},
    {"FlowValueMap", {"", "flowvaluemap", "", ""}},
    {"IPAddressRange", {"IPAddressRanges", "IPAddressRange", "", ""}},
    {"IntegrationProviderDef",
     {"integrationProviderDefinitions", "integrationProviderDefinition", "", ""}},
    {"InvocableActionExtension", {"invocableactionextensions", "invocableactionextension", "", ""}},
    {"KeywordList", {"moderation", "keywords", "", ""}},
    {"LeadConvertSettings",
     {"LeadConvertSettings", "LeadConvertSetting", "Lead Convert Settings",
      "Lead Convert Settings"}},
    {"Letterhead", {"letterhead", "letter", "", ""}},
    {"LightningMessageChannel", {"messageChannels", "messageChannel", "", ""}},
    {"LiveChatSensitiveDataRule", {"liveChatSensitiveDataRule", "", "", ""}},
    {"McpServerDefinition", {"", "", "MCP Server Definitions", "MCP Server Definition"}},
    {"MobSecurityCertPinConfig",
     {"", "", "Mobile Security Cert Pin Configs", "Mobile Security Cert Pin Config"}},
    {"ModerationRule", {"moderation", "rule", "", ""}},
    {"NotificationTypeConfig", {"notificationTypeConfig", "config", "", ""}},
    {"OauthCustomScope",
     {"oauthcustomscopes", "oauthcustomscope", "OAuth Custom Scopes", "OAuth Custom Scope"}},
    {"OauthTokenExchangeHandler",
     {"oauthtokenexchangehandlers", "oauthtokenexchangehandler", "OAuth Token Exchange Handlers",
      "OAuth Token Exchange Handler"}},
    {"PermissionSet", {"permissionsets", "permissionset", "", ""}},
    {"PermissionSetGroup", {"permissionsetgroups", "permissionsetgroup", "", ""}},
    {"PlatformCachePartition", {"cachePartitions", "cachePartition", "", ""}},
    {"PlatformEventSubscriberConfig", {"PlatformEventSubscriberConfigs", "", "", ""}},
    {"PricingActionParameters",
     {"pricingActionParameters", "", "Pricing Action Parameters", "Pricing Action Parameters"}},
    {"PricingRecipe", {"pricingRecipe", "", "", ""}},
    {"RecordActionDeployment", {"", "deployment", "", ""}},
    {"RemoteSiteSetting", {"", "remoteSite", "", ""}},
    {"RestrictionRule", {"", "rule", "", ""}},
    {"SearchOrgWideObjectConfig", {"searchOrgWideConfiguration", "", "", ""}},
    {"SkillType", {"skilltypes", "skilltype", "", ""}},
    {"TopicsForObjects", {"topicsForObjects", "", "Topics For Objects", "Topics For Objects"}},
    {"UiFormatSpecificationSet",
     {"", "", "UI Format Specification Sets", "UI Format Specification Set"}},
    {"UserCriteria", {"userCriteria", "", "User Criteria", "User Criteria"}},
};

// These ASCII range checks do not depend on the locale, unlike std::isupper; the type names
// contain only ASCII letters.
bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

// Plural of a word or phrase: "es" after s, x, ch, sh; "ies" for a consonant + "y"; else "s".
std::string pluralize(const std::string& text) {
    // std::string::ends_with is a C++20 member. The lambda captures `text` by reference, so it
    // always tests the whole input.
    auto ends = [&](std::string_view tail) { return text.ends_with(tail); };
    // The "s" test also covers "Status" and "Process". For example "businessProcess" becomes
    // "businessProcesses", "index" becomes "indexes" and "Service Presence Status" becomes
    // "Service Presence Statuses".
    if (ends("s") || ends("x") || ends("ch") || ends("sh")) {
        return text + "es";
    }
    // The size guard keeps `text[size - 2]` in range, so a lone "y" falls through and becomes
    // "ys". "Flow Category" becomes "Flow Categories", while "day" has a vowel before the y and
    // takes a plain "s".
    if (text.size() >= 2 && text.back() == 'y' &&
        std::string_view("aeiou").find(text[text.size() - 2]) == std::string_view::npos) {
        return text.substr(0, text.size() - 1) + "ies";
    }
    // An empty text reaches this line and yields "s".
    return text + "s";
}

// Lowers only the first character: "IPAddressRange" becomes "iPAddressRange" and
// "CMSConnectSource" becomes "cMSConnectSource", which is why both carry a folder override. The
// cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
std::string lower_first(const std::string& name) {
    std::string text = name;
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Words start at a change from lower to upper case; a run of capitals stays one word before a
// capitalised word ("CMSConnectSource" -> "CMS Connect Source").
std::string words_of(const std::string& name) {
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // The `i > 0` guard means the first character never gets a leading space, whatever its
        // case.
        if (i > 0 && is_upper(c)) {
            const char before = name[i - 1];
            const bool next_lower = i + 1 < name.size() && is_lower(name[i + 1]);
            // Tracing "IPAddressRange": at 'P', the next character 'A' is not lower, so there is
            // no space. At 'A', 'P' comes before and 'd' follows, so a space gives "IP Address".
            // At 'R', 's' comes before, so a space gives "IP Address Range". A capital after a
            // digit gets no space.
            if (is_lower(before) || (is_upper(before) && next_lower)) {
                text += ' ';
            }
        }
        text += c;
    }
    return text;
}

std::string_view view(const std::optional<std::string_view>& text) {
    return text.value_or("<none>");
}

TEST(TypeCatalogue, NamingRuleHelpersBehaveAsTheRuleSays) {
    // The expectations below are only as good as these helpers.
    EXPECT_EQ(words_of("CMSConnectSource"), "CMS Connect Source");
    EXPECT_EQ(words_of("IPAddressRange"), "IP Address Range");
    EXPECT_EQ(words_of("Skill"), "Skill");
    // Two cases share the "es" branch: "businessProcess" ends in s, "index" ends in x.
    EXPECT_EQ(pluralize("businessProcess"), "businessProcesses");
    EXPECT_EQ(pluralize("index"), "indexes");
    // The ending "y" of a phrase is pluralised like that of a word, as the labels need.
    EXPECT_EQ(pluralize("Flow Category"), "Flow Categories");
    EXPECT_EQ(pluralize("branch"), "branches");
    EXPECT_EQ(pluralize("day"), "days");
    EXPECT_EQ(pluralize("tab"), "tabs");
}

// std::sort on std::string orders by unsigned byte value, so capitals sort before lowercase. That
// is why "CMSConnectSource" ('M' is 0x4D) sits at index 18, just before "CallCenter" ('a' is 0x61)
// at 19.
TEST(TypeCatalogue, GenericNamesAreTheCategoryListsInByteOrder) {
    std::vector<std::string> names;
    for (const auto& [category, list] : generic_names_by_category()) {
        // Each category's own list must already be sorted, so a misplaced name is reported with
        // its category.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << metadata_category_name(category);
        names.insert(names.end(), list.begin(), list.end());
    }
    std::sort(names.begin(), names.end());
    // On the sorted union, adjacent equal names mean a type listed twice, possibly under two
    // categories. ASSERT stops here, because the index comparison below would then be misaligned.
    ASSERT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    const auto rows = generic_type_descriptors();
    // The span has the fixed extent of 151, so any surplus or missing name in the lists fails
    // here, before rows are compared by index.
    ASSERT_EQ(names.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].api_type_name, names[i]) << "index " << i;
    }
    // Fixed spot checks at three indices catch a change in the sort order itself, which the loop
    // above would follow without noticing.
    EXPECT_EQ(rows[18].api_type_name, "CMSConnectSource");
    EXPECT_EQ(rows[19].api_type_name, "CallCenter");
    EXPECT_EQ(rows[150].api_type_name, "WebLink");
}

// Each generic row is checked against its category, the values all generic rows share, its labels,
// and either the container table or the folder-and-suffix rule.
TEST(TypeCatalogue, EveryGenericRowFollowsTheRulesAndItsExceptions) {
    std::map<std::string, MetadataCategory> category_of;
    for (const auto& [category, list] : generic_names_by_category()) {
        for (const std::string& name : list) {
            category_of[name] = category;
        }
    }
    for (const TypeDescriptor& row : generic_type_descriptors()) {
        const std::string name(row.api_type_name);
        SCOPED_TRACE(name);
        // std::map::at throws std::out_of_range for a row named in no category list, and the test
        // records that as a failure.
        EXPECT_EQ(row.category, category_of.at(name));

        // Shared by every generic row.
        EXPECT_EQ(row.object_name_filter.kind, ObjectNameFilter::Kind::None);
        // Each generic row is listed under its own API type name. Since the names are distinct, no
        // two generic rows share a listing.
        EXPECT_EQ(row.inventory_source, InventorySource::metadata_listing(row.api_type_name));
        EXPECT_TRUE(row.compared_properties.empty());
        EXPECT_FALSE(row.parent_type.has_value());
        EXPECT_TRUE(row.deploys_as_metadata);
        EXPECT_FALSE(row.opens_test_screen);
        EXPECT_TRUE(row.compares_whole_text);
        EXPECT_EQ(row.name_form, NameForm::Plain);
        // ExpressionSetDefinition is the only generic row that cannot be picked.
        // ExpressionSetDefinitionVersion is the only one with a group label, which is shown in its
        // place.
        EXPECT_EQ(row.selectable, name != "ExpressionSetDefinition");
        if (name == "ExpressionSetDefinitionVersion") {
            EXPECT_EQ(view(row.group_label), "Expression Set Definitions");
        } else {
            EXPECT_FALSE(row.group_label.has_value()) << view(row.group_label);
        }

        const auto exception = kNamingExceptions.find(name);
        // A type with no entry gets an all-empty NamingException, and an empty field means the
        // rule applies.
        const NamingException rule_override =
            exception == kNamingExceptions.end() ? NamingException{} : exception->second;
        // For example "ServicePresenceStatus" gives the singular "Service Presence Status" and the
        // plural "Service Presence Statuses".
        const std::string singular =
            rule_override.singular.empty() ? words_of(name) : rule_override.singular;
        const std::string plural =
            rule_override.plural.empty() ? pluralize(words_of(name)) : rule_override.plural;
        EXPECT_EQ(row.singular_label, singular);
        EXPECT_EQ(row.plural_label, plural);

        const SourceLayout& layout = row.source_layout;
        // Labels are already checked above, so container children follow the label rule too. Their
        // paths come only from the container table, and `continue` skips the folder/suffix rule.
        if (const auto container = kContainerChildren.find(name);
            container != kContainerChildren.end()) {
            // A container-child type may not also appear in the exception table, because that
            // entry would never be applied.
            EXPECT_EQ(exception, kNamingExceptions.end());
            EXPECT_EQ(layout.kind, TypeCatalogueKind::ContainerChild);
            EXPECT_EQ(layout.fixed_file_name, container->second.fixed_file_name);
            EXPECT_EQ(layout.folder, container->second.folder);
            EXPECT_EQ(layout.suffix, container->second.suffix);
            EXPECT_EQ(layout.root_element, container->second.root);
            EXPECT_EQ(layout.child_element, container->second.child);
            continue;
        }
        // Outside the container table, a generic row can only be ObjectSubfolderFile or
        // FolderFile. No generic row uses the object, layout, flow, code or bundle kinds.
        EXPECT_EQ(layout.kind, kObjectSubfolderTypes.contains(name)
                                   ? TypeCatalogueKind::ObjectSubfolderFile
                                   : TypeCatalogueKind::FolderFile);
        // For example "FlowCategory" becomes "flowCategory" through `lower_first`, then
        // "flowCategories" through `pluralize`. Its suffix is "flowCategory".
        EXPECT_EQ(layout.folder, rule_override.folder.empty() ? pluralize(lower_first(name))
                                                              : rule_override.folder);
        EXPECT_EQ(layout.suffix,
                  rule_override.suffix.empty() ? lower_first(name) : rule_override.suffix);
        // These rows use their API type name as the required root element.
        EXPECT_EQ(layout.root_element, name);
        EXPECT_FALSE(layout.fixed_file_name.has_value());
        EXPECT_TRUE(layout.child_element.empty());
    }
}

TEST(TypeCatalogue, ExceptionListsNameOnlyCatalogueTypes) {
    // A misspelt name in the exception list would silently test nothing.
    for (const auto& [name, exception] : kNamingExceptions) {
        // `find_generic_type` looks a type up by its API name, so a misspelt key finds nothing.
        EXPECT_TRUE(find_generic_type(name).has_value()) << name;
    }
    for (const auto& [name, row] : kContainerChildren) {
        EXPECT_TRUE(find_generic_type(name).has_value()) << name;
    }
    for (const std::string& name : kObjectSubfolderTypes) {
        EXPECT_TRUE(find_generic_type(name).has_value()) << name;
    }
}

// The expected strings are written out in full rather than derived through `words_of` or
// `pluralize`, so a fault that those helpers share with the rule checks above still shows here.
// The lookup goes by name through `find_generic_type`, not by index.
TEST(TypeCatalogue, SpotChecksOfDerivedNames) {
    struct Case {
        std::string_view name;
        std::string_view folder;
        std::string_view suffix;
        std::string_view plural;
    };
    // The cases mix pure rule results ("Index" becomes "indexes") with overrides.
    // "CMSConnectSource" takes its folder and suffix from its exception, but its plural "CMS
    // Connect Sources" comes from the rule.
    const Case cases[] = {
        {"BusinessProcess", "businessProcesses", "businessProcess", "Business Processes"},
        {"Index", "indexes", "index", "Indexes"},
        {"FlowCategory", "flowCategories", "flowCategory", "Flow Categories"},
        {"MobileSecurityPolicy", "mobileSecurityPolicies", "mobileSecurityPolicy",
         "Mobile Security Policies"},
        {"ServicePresenceStatus", "servicePresenceStatuses", "servicePresenceStatus",
         "Service Presence Statuses"},
        {"IPAddressRange", "IPAddressRanges", "IPAddressRange", "IP Address Ranges"},
        {"CMSConnectSource", "cmsConnectSource", "cmsConnectSource", "CMS Connect Sources"},
        {"CustomTab", "tabs", "tab", "Custom Tabs"},
        {"ExpressionSetObjectAlias", "expressionSetObjectAlias", "expressionSetObjectAlias",
         "Expression Set Object Aliases"},
    };
    for (const Case& c : cases) {
        const auto type = find_generic_type(c.name);
        ASSERT_TRUE(type) << c.name;
        const TypeDescriptor& row = type->descriptor();
        EXPECT_EQ(row.source_layout.folder, c.folder) << c.name;
        EXPECT_EQ(row.source_layout.suffix, c.suffix) << c.name;
        EXPECT_EQ(row.plural_label, c.plural) << c.name;
    }
}

// ---- The fixed records ----

struct FixedRow {
    MetadataType type;
    ObjectNameFilter::Kind filter;
    // For RequiredSuffix rows, only the first entry is compared. For the other kinds, the whole
    // list is compared with `excluded_suffixes`.
    std::vector<std::string_view> filter_suffixes;
    TypeCatalogueKind layout;
    std::string_view folder;
    std::string_view suffix;
    std::string_view root;
    InventorySource inventory;
    std::string_view api_type_name;
    std::string_view plural;
    std::string_view singular;
    std::optional<std::string_view> parent;
    std::optional<std::string_view> group;
    // These flags map in order to `selectable`, `deploys_as_metadata`, `opens_test_screen` and
    // `compares_whole_text`.
    bool selectable, deploys, tests, whole_text;
    NameForm name_form;
    MetadataCategory category;
};

TEST(TypeCatalogue, FixedRecordsInTagOrder) {
    using F = ObjectNameFilter::Kind;
    using C = MetadataCategory;
    // An alias for the static factory, so the table reads `listing("ApexClass")`.
    const auto listing = InventorySource::metadata_listing;
    const InventorySource objects = InventorySource::object_catalogue();
    // The rows must be in tag order. Three records share the API type name "CustomObject" and the
    // object catalogue, and differ only in their filters: CustomObject excludes "__mdt" and "__e",
    // which the other two require. CustomObject alone is not selectable. CustomField alone has a
    // parent and a group label. Object, layout and flow kinds leave folder and suffix empty, and
    // the two bundle kinds leave the root empty. ProductBundle and ConstraintModel do not deploy
    // as metadata, and use record kinds 0 and 1.
    const FixedRow rows[] = {
        {MetadataType::CustomField,
         F::None,
         {},
         TypeCatalogueKind::ObjectField,
         "",
         "",
         "CustomField",
         objects,
         "CustomField",
         "Custom Fields",
         "Custom Field",
         "CustomObject",
         "Objects & Custom Fields",
         true,
         true,
         false,
         false,
         NameForm::ObjectMember,
         C::Core},
        {MetadataType::CustomObject,
         F::ExcludedSuffixes,
         {"__mdt", "__e"},
         TypeCatalogueKind::ObjectFolder,
         "",
         "",
         "CustomObject",
         objects,
         "CustomObject",
         "Custom Objects",
         "Custom Object",
         std::nullopt,
         std::nullopt,
         false,
         true,
         false,
         false,
         NameForm::Plain,
         C::Core},
        {MetadataType::CustomMetadataType,
         F::RequiredSuffix,
         {"__mdt"},
         TypeCatalogueKind::ObjectFolder,
         "",
         "",
         "CustomObject",
         objects,
         "CustomObject",
         "Custom Metadata Types",
         "Custom Metadata Type",
         std::nullopt,
         std::nullopt,
         true,
         true,
         false,
         false,
         NameForm::Plain,
         C::Core},
        {MetadataType::PlatformEvent,
         F::RequiredSuffix,
         {"__e"},
         TypeCatalogueKind::ObjectFolder,
         "",
         "",
         "CustomObject",
         objects,
         "CustomObject",
         "Platform Events",
         "Platform Event",
         std::nullopt,
         std::nullopt,
         true,
         true,
         false,
         false,
         NameForm::Plain,
         C::Core},
        {MetadataType::ApexClass,
         F::None,
         {},
         TypeCatalogueKind::CodeFile,
         "classes",
         "cls",
         "ApexClass",
         listing("ApexClass"),
         "ApexClass",
         "Apex Classes",
         "Apex Class",
         std::nullopt,
         std::nullopt,
         true,
         true,
         true,
         false,
         NameForm::Code,
         C::Core},
        {MetadataType::ApexTrigger,
         F::None,
         {},
         TypeCatalogueKind::CodeFile,
         "triggers",
         "trigger",
         "ApexTrigger",
         listing("ApexTrigger"),
         "ApexTrigger",
         "Apex Triggers",
         "Apex Trigger",
         std::nullopt,
         std::nullopt,
         true,
         true,
         true,
         false,
         NameForm::Code,
         C::Core},
        {MetadataType::LightningComponentBundle,
         F::None,
         {},
         TypeCatalogueKind::BundleFolder,
         "lwc",
         "",
         "",
         listing("LightningComponentBundle"),
         "LightningComponentBundle",
         "Lightning Web Components",
         "Lightning Web Component",
         std::nullopt,
         std::nullopt,
         true,
         true,
         false,
         false,
         NameForm::Plain,
         C::Core},
        {MetadataType::AuraDefinitionBundle,
         F::None,
         {},
         TypeCatalogueKind::BundleFolder,
         "aura",
         "",
         "",
         listing("AuraDefinitionBundle"),
         "AuraDefinitionBundle",
         "Aura Components",
         "Aura Component",
         std::nullopt,
         std::nullopt,
         true,
         true,
         false,
         false,
         NameForm::Plain,
         C::Core},
        {MetadataType::ApexPage,
         F::None,
         {},
         TypeCatalogueKind::CodeFile,
         "pages",
         "page",
         "ApexPage",
         listing("ApexPage"),
         "ApexPage",
         "Visualforce Pages",
         "Visualforce Page",
         std::nullopt,
         std::nullopt,
         true,
         true,
         false,
         false,
         NameForm::Plain,
         C::Core},
        {MetadataType::Layout,
         F::None,
         {},
         TypeCatalogueKind::LayoutFile,
         "",
         "",
         "Layout",
         listing("Layout"),
         "Layout",
         "Page Layouts",
         "Page Layout",
         std::nullopt,
         std::nullopt,
         true,
         true,
         false,
         true,
         NameForm::Plain,
         C::Core},
        {MetadataType::Flow,
         F::None,
         {},
         TypeCatalogueKind::FlowFile,
         "",
         "",
         "Flow",
         listing("Flow"),
         "Flow",
         "Flows",
         "Flow",
         std::nullopt,
         std::nullopt,
         true,
         true,
         true,
         true,
         NameForm::Plain,
         C::Core},
        {MetadataType::ProductBundle,
         F::None,
         {},
         TypeCatalogueKind::FolderFile,
         "productBundles",
         "productBundle",
         "ProductBundle",
         InventorySource::revenue_cloud_records(0),
         "ProductBundle",
         "Product Bundles",
         "Product Bundle",
         std::nullopt,
         std::nullopt,
         true,
         false,
         false,
         true,
         NameForm::Plain,
         C::RevenueCloud},
        {MetadataType::ConstraintModel,
         F::None,
         {},
         TypeCatalogueKind::FolderFile,
         "constraintModels",
         "constraintModel",
         "ConstraintModel",
         InventorySource::revenue_cloud_records(1),
         "ConstraintModel",
         "Constraint Models",
         "Constraint Model",
         std::nullopt,
         std::nullopt,
         true,
         false,
         false,
         true,
         NameForm::Plain,
         C::RevenueCloud},
    };
    // The span's extent is fixed at 13, so comparing sizes catches a row added to or dropped from
    // the table.
    const auto descriptors = fixed_type_descriptors();
    ASSERT_EQ(std::size(rows), descriptors.size());
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        const FixedRow& want = rows[i];
        const TypeDescriptor& got = want.type.descriptor();
        SCOPED_TRACE(std::string(want.type.id()));
        // The tag must equal the row index, which ties the table's order to the tag order.
        EXPECT_EQ(static_cast<std::size_t>(want.type.tag()), i);
        // Comparing addresses requires that `descriptor()` of a fixed type refers to the very
        // element in the span, not an equal copy.
        EXPECT_EQ(&got, &descriptors[i]);
        EXPECT_EQ(got.object_name_filter.kind, want.filter);
        if (want.filter == ObjectNameFilter::Kind::RequiredSuffix) {
            // For RequiredSuffix rows only `required_suffix` is checked. `at(0)` throws if a row
            // of that kind were given no suffix.
            EXPECT_EQ(got.object_name_filter.required_suffix, want.filter_suffixes.at(0));
        } else {
            // For None rows the expected list is empty, so their `excluded_suffixes` span must be
            // empty too.
            EXPECT_EQ(
                std::vector<std::string_view>(got.object_name_filter.excluded_suffixes.begin(),
                                              got.object_name_filter.excluded_suffixes.end()),
                want.filter_suffixes);
        }
        EXPECT_EQ(got.source_layout.kind, want.layout);
        EXPECT_EQ(got.source_layout.folder, want.folder);
        EXPECT_EQ(got.source_layout.suffix, want.suffix);
        EXPECT_EQ(got.source_layout.root_element, want.root);
        EXPECT_EQ(got.inventory_source, want.inventory);
        EXPECT_EQ(got.api_type_name, want.api_type_name);
        EXPECT_EQ(got.plural_label, want.plural);
        EXPECT_EQ(got.singular_label, want.singular);
        // An optional compares equal to nullopt only when it is itself empty. So CustomField's
        // parent "CustomObject" and group label must be present, and every other fixed row must
        // have neither.
        EXPECT_EQ(got.parent_type, want.parent);
        EXPECT_EQ(got.group_label, want.group);
        EXPECT_EQ(got.selectable, want.selectable);
        EXPECT_EQ(got.deploys_as_metadata, want.deploys);
        EXPECT_EQ(got.opens_test_screen, want.tests);
        EXPECT_EQ(got.compares_whole_text, want.whole_text);
        EXPECT_EQ(got.name_form, want.name_form);
        EXPECT_EQ(got.category, want.category);
    }
}

// Each property is encoded as "element|label", with "|N" added for Number, so one list comparison
// checks order, element, label and kind together. For example, CustomField's length becomes
// "length|Length|N".
std::vector<std::string> property_list(MetadataType type) {
    std::vector<std::string> list;
    for (const PropertySpec& spec : type.descriptor().compared_properties) {
        list.push_back(std::string(spec.element) + "|" + std::string(spec.label) +
                       (spec.kind == PropertyKind::Number ? "|N" : ""));
    }
    return list;
}

TEST(TypeCatalogue, ComparedPropertiesOfTheFixedTypes) {
    // Fixed types missing from this map (the two bundles, Layout, ProductBundle, ConstraintModel)
    // must have an empty `compared_properties` span. Keying a std::map by MetadataType relies on
    // MetadataType being ordered.
    const std::map<MetadataType, std::vector<std::string>> expected = {
        {MetadataType::CustomField,
         {"type|Type", "formula|Formula", "defaultValue|Default Value", "referenceTo|Reference To",
          "length|Length|N", "precision|Precision|N", "scale|Scale|N", "label|Label"}},
        {MetadataType::CustomObject,
         {"label|Label",
          "pluralLabel|Plural Label",
          "description|Description",
          "sharingModel|Sharing Model",
          "deploymentStatus|Deployment Status",
          "enableHistory|Enable History",
          "enableActivities|Enable Activities",
          "enableReports|Enable Reports",
          "enableFeeds|Enable Feeds",
          "enableSearch|Enable Search",
          "enableBulkApi|Enable Bulk API",
          "enableSharing|Enable Sharing",
          "enableStreamingApi|Enable Streaming API",
          "enableLicensing|Enable Licensing",
          "allowInChatterGroups|Allow In Chatter Groups",
          "recordTypeTrackFeedHistory|Record Type Track Feed History",
          "recordTypeTrackHistory|Record Type Track History",
          "startsWith|Starts With",
          "visibility|Visibility",
          "customSettingsType|Custom Settings Type"}},
        {MetadataType::CustomMetadataType,
         {"label|Label", "pluralLabel|Plural Label", "description|Description",
          "visibility|Visibility"}},
        {MetadataType::PlatformEvent,
         {"label|Label", "pluralLabel|Plural Label", "description|Description",
          "deploymentStatus|Deployment Status", "eventType|Event Type",
          "publishBehavior|Publish Behavior"}},
        {MetadataType::ApexClass, {"apiVersion|API Version", "status|Status"}},
        {MetadataType::ApexTrigger, {"apiVersion|API Version", "status|Status"}},
        {MetadataType::ApexPage, {"apiVersion|API Version", "label|Label"}},
        {MetadataType::Flow,
         {"label|Label", "status|Status", "apiVersion|API Version", "processType|Process Type"}},
    };
    // Builds each type from its tag through `MetadataType::fixed`, covering all thirteen tags
    // rather than only the keys of `expected`.
    for (std::size_t tag = 0; tag < kFixedTypeCount; ++tag) {
        const MetadataType type = MetadataType::fixed(static_cast<MetadataType::Tag>(tag));
        const auto want = expected.find(type);
        EXPECT_EQ(property_list(type),
                  want == expected.end() ? std::vector<std::string>{} : want->second)
            << type.id();
    }
}

TEST(TypeCatalogue, InventorySourcesCompareByKindThenListingNameThenRecordKind) {
    const auto listing = InventorySource::metadata_listing;
    // The defaulted comparison works member by member in declaration order: kind first
    // (ObjectCatalogue, then MetadataListing, then RevenueCloudRecords), then the listing name
    // byte by byte, then `record_kind`. "ApexClass" sorts before "ApexClassX" as a prefix, and
    // "ApexClassX" before "Apexclass" because 'C' (0x43) is below 'c' (0x63).
    const std::vector<InventorySource> ascending = {
        InventorySource::object_catalogue(),
        listing("ApexClass"),
        listing("ApexClassX"),
        listing("Apexclass"),
        InventorySource::revenue_cloud_records(0),
        InventorySource::revenue_cloud_records(1),
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            // Checking `<` and `==` for every ordered pair shows the order is strict and total
            // over these six, with no two distinct sources equal.
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
        }
    }
    // Types that share a source share one listing.
    EXPECT_EQ(MetadataType::CustomField.descriptor().inventory_source,
              MetadataType::PlatformEvent.descriptor().inventory_source);
    // The two record kinds have the same kind and an empty listing name. Only `record_kind` keeps
    // their listings apart.
    EXPECT_NE(MetadataType::ProductBundle.descriptor().inventory_source,
              MetadataType::ConstraintModel.descriptor().inventory_source);
}

// The types whose files count only inside their own folder: bundles, everything of an object,
// the record documents, and four document types. Every other type is found by its suffix.
TEST(TypeCatalogue, TypesThatKeepToTheirOwnFolder) {
    // The result is collected by type id, so the comparison below reports any difference as a
    // named set difference.
    std::set<std::string> kept;
    for (const MetadataType type : all_metadata_types()) {
        // Types with the DataRecord tag are skipped before `descriptor()` is called on them.
        if (type.tag() != MetadataType::Tag::DataRecord &&
            type.descriptor().source_layout.keeps_to_own_folder()) {
            kept.insert(std::string(type.id()));
        }
    }
    // CustomSite, EmailServicesFunction, FieldRestrictionRule, RestrictionRule, ProductBundle and
    // ConstraintModel are FolderFile rows. So they appear here only through `folder_only` or
    // `record_named`. The rest come from the object kinds, the object-subfolder table and the
    // bundle kinds. Container children, code files, Layout and Flow are all absent.
    EXPECT_EQ(kept, (std::set<std::string>{"AuraDefinitionBundle",
                                           "BusinessProcess",
                                           "CompactLayout",
                                           "ConstraintModel",
                                           "CustomField",
                                           "CustomMetadataType",
                                           "CustomObject",
                                           "CustomSite",
                                           "EmailServicesFunction",
                                           "FieldRestrictionRule",
                                           "FieldSet",
                                           "Index",
                                           "LightningComponentBundle",
                                           "ListView",
                                           "PlatformEvent",
                                           "ProductBundle",
                                           "RecordType",
                                           "RestrictionRule",
                                           "SharingReason",
                                           "ValidationRule",
                                           "WebLink"}));
}

TEST(TypeCatalogue, TypesNamedOtherwiseThanByDeveloperNames) {
    std::map<std::string, ApiNameForm> forms;
    for (const MetadataType type : all_metadata_types()) {
        // DataRecord is skipped as in the case above. Every type not listed below must use the
        // DeveloperName form.
        if (type.tag() != MetadataType::Tag::DataRecord &&
            type.descriptor().api_name_form != ApiNameForm::DeveloperName) {
            forms.emplace(type.id(), type.descriptor().api_name_form);
        }
    }
    // The seven ContainerMember entries are exactly the keys of `kContainerChildren`.
    // BusinessProcess alone is ObjectAndFileName, matching its free-text member. Layout alone is
    // LayoutName.
    EXPECT_EQ(forms, (std::map<std::string, ApiNameForm>{
                         {"AssignmentRule", ApiNameForm::ContainerMember},
                         {"Audience", ApiNameForm::FileName},
                         {"AutoResponseRule", ApiNameForm::ContainerMember},
                         {"BusinessProcess", ApiNameForm::ObjectAndFileName},
                         {"CustomLabel", ApiNameForm::ContainerMember},
                         {"EntitlementProcess", ApiNameForm::FileName},
                         {"EscalationRule", ApiNameForm::ContainerMember},
                         {"GlobalValueSetTranslation", ApiNameForm::FileName},
                         {"KeywordList", ApiNameForm::FileName},
                         {"Layout", ApiNameForm::LayoutName},
                         {"MilestoneType", ApiNameForm::FileName},
                         {"ModerationRule", ApiNameForm::FileName},
                         {"Profile", ApiNameForm::FileName},
                         {"SharingCriteriaRule", ApiNameForm::ContainerMember},
                         {"SharingGuestRule", ApiNameForm::ContainerMember},
                         {"SharingOwnerRule", ApiNameForm::ContainerMember},
                     }));
}

TEST(TypeCatalogue, CategoryWireNames) {
    // The names are listed in enum order, so index i is the wire name of the category with value
    // i.
    const std::string_view names[] = {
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
    // Checks the table's length against the count, so a new category cannot go unchecked.
    ASSERT_EQ(std::size(names), kMetadataCategoryCount);
    for (std::size_t i = 0; i < kMetadataCategoryCount; ++i) {
        EXPECT_EQ(metadata_category_name(static_cast<MetadataCategory>(i)), names[i]);
    }
    // The value 17 is one past Legacy, and must raise Abort rather than return a name. The cast to
    // void discards the unused result.
    EXPECT_THROW((void)metadata_category_name(static_cast<MetadataCategory>(17)), Abort);
}

} // namespace
} // namespace wrenfold
