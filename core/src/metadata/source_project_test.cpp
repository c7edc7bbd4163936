// Reads the bundled fixture project with every local reader: objects, fields, flows, classes,
// triggers and pages with their sidecars, and the planted links that must never be followed.
#include "apex_tests.h"
#include "build_paths.h"
#include "metadata/apex_reader.h"
#include "metadata/bundle_reader.h"
#include "metadata/field_reader.h"
#include "metadata/field_reference_reader.h"
#include "metadata/flow_reader.h"
#include "metadata/object_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace wrenfold {
namespace {

// Every reader below reads this one fixture folder, and the describe output shows document paths
// relative to it.
const std::filesystem::path source_folder = std::filesystem::path(WRENFOLD_SOURCE_DIR) / "tests" /
                                            "fixtures" / "source_project" / "force-app" / "main" /
                                            "default";

// "name [prop=value, ...] relative/path" with absent properties left out and "(n)" for numbers.
std::string source_project_describe(const ComponentDocument& document) {
    std::string out = document.name + " [";
    // Property i is named by compared_properties[i], and describe_all checks that the two sizes
    // match, so the index stays within specs.
    const auto specs = document.metadata_type.descriptor().compared_properties;
    bool first = true;
    for (std::size_t i = 0; i < document.properties.size(); ++i) {
        const auto* text = document.properties[i].as_text();
        // Properties without text are skipped, which is why the "approve" flow line has no
        // processType.
        if (text == nullptr)
            continue;
        out += (first ? "" : ", ") + std::string(specs[i].element) + "=" + *text;
        first = false;
    }
    out += "] " + std::filesystem::relative(document.path, source_folder).string();
    if (document.code_file)
        out += " code=" + document.code_file->relative_path;
    // Bundle files print in bundle_files' own order. The expected lines show byte order:
    // "__tests__/..." comes before "invoiceCard.html" because '_' sorts below 'i', and
    // "InvoiceBanner.cmp-meta.xml" comes before "InvoiceBannerController.js" because '.' sorts
    // below 'C'.
    for (const auto& [file, text] : document.bundle_files)
        out += " file=" + file;
    return out;
}

std::vector<std::string> describe_all(const std::vector<ComponentDocument>& documents,
                                      MetadataType type) {
    std::vector<std::string> out;
    for (const auto& document : documents) {
        // Each document must carry the requested type and one property slot per compared property,
        // or the index pairing in source_project_describe would name values wrongly.
        EXPECT_EQ(document.metadata_type, type);
        EXPECT_EQ(document.properties.size(), type.descriptor().compared_properties.size());
        out.push_back(source_project_describe(document));
    }
    return out;
}

TEST(SourceProjectFixture, ObjectFoldersOfEachKind) {
    // The three kinds share the objects folder, and each call must return only its own type, so
    // Setting__mdt and Alert__e each appear in one list only.
    const std::pair<MetadataType, std::vector<std::string>> cases[] = {
        {MetadataType::CustomObject,
         {"Account [label=Account, sharingModel=ReadWrite, enableHistory=true] "
          "objects/Account/Account.object-meta.xml",
          "Invoice__c [label=Invoice, pluralLabel=Invoices, description=Bills & invoices\n  sent "
          "to customers, deploymentStatus=Deployed] "
          "objects/Invoice__c/Invoice__c.object-meta.xml"}},
        {MetadataType::CustomMetadataType,
         {"Setting__mdt [label=Setting, pluralLabel=Settings, visibility=Public] "
          "objects/Setting__mdt/Setting__mdt.object-meta.xml"}},
        {MetadataType::PlatformEvent,
         {"Alert__e [label=Alert, eventType=HighVolume, publishBehavior=PublishAfterCommit] "
          "objects/Alert__e/Alert__e.object-meta.xml"}},
    };
    for (const auto& [type, expected] : cases) {
        auto documents = read_custom_object_documents(type, source_folder);
        ASSERT_TRUE(documents) << documents.error().text();
        EXPECT_EQ(describe_all(*documents, type), expected) << type.id();
        for (const auto& document : *documents) {
            // Object documents keep the raw XML text with its declaration, and they carry neither
            // a code file nor bundle files.
            EXPECT_TRUE(document.text.starts_with("<?xml version=\"1.0\""));
            EXPECT_FALSE(document.code_file);
            EXPECT_TRUE(document.bundle_files.empty());
        }
    }
}

TEST(SourceProjectFixture, FlowsAndCode) {
    auto flows = read_flow_folder(source_folder);
    ASSERT_TRUE(flows) << flows.error().text();
    // The expected order puts "Onboarding" before "approve" because in byte order capital letters
    // sort below lower-case ones.
    EXPECT_EQ(
        describe_all(*flows, MetadataType::Flow),
        (std::vector<std::string>{"Onboarding [label=Onboarding, status=Active, apiVersion=65.0, "
                                  "processType=AutoLaunchedFlow] flows/Onboarding.flow-meta.xml",
                                  "approve [label=approve, status=Draft, apiVersion=65.0] "
                                  "flows/approve.flow-meta.xml"}));

    const std::pair<MetadataType, std::vector<std::string>> code[] = {
        {MetadataType::ApexClass,
         {"InvoiceService [apiVersion=65.0, status=Active] classes/InvoiceService.cls-meta.xml "
          "code=classes/InvoiceService.cls",
          "InvoiceServiceTest [apiVersion=64.0] classes/InvoiceServiceTest.cls-meta.xml "
          "code=classes/InvoiceServiceTest.cls"}},
        {MetadataType::ApexTrigger,
         {"InvoiceTrigger [apiVersion=65.0, status=Inactive] "
          "triggers/InvoiceTrigger.trigger-meta.xml code=triggers/InvoiceTrigger.trigger"}},
        {MetadataType::ApexPage,
         {"InvoicePage [apiVersion=65.0, label=Invoice Page] pages/InvoicePage.page-meta.xml "
          "code=pages/InvoicePage.page"}},
    };
    for (const auto& [type, expected] : code) {
        // Classes, triggers and pages each pair a -meta.xml document with its code file, and both
        // paths are shown relative to the fixture root.
        auto documents = read_apex_sources(source_folder, type);
        ASSERT_TRUE(documents) << documents.error().text();
        EXPECT_EQ(describe_all(*documents, type), expected) << type.id();
    }
    // The classes are read again to check the code text; front() is InvoiceService and back() is
    // InvoiceServiceTest, matching the order asserted above.
    auto classes = read_apex_sources(source_folder, MetadataType::ApexClass);
    // The code text is kept as written, CR LF included.
    EXPECT_EQ(classes->front().code_file->text,
              "public with sharing class InvoiceService {\r\n    public static void bill() {}\r\n"
              "}\r\n");
    EXPECT_EQ(classes->front().code_file->marker, 1);
    // Only the source of the test class is recognized as a test source.
    EXPECT_FALSE(is_apex_test_source(classes->front().code_file->text));
    EXPECT_TRUE(is_apex_test_source(classes->back().code_file->text));
}

TEST(SourceProjectFixture, FieldsAndWhatTheyReference) {
    auto fields = read_custom_field_folders(source_folder);
    ASSERT_TRUE(fields) << fields.error().text();
    std::vector<std::string> names;
    for (const auto& field : *fields)
        names.push_back(field.object_name + "." + field.field_name);
    EXPECT_EQ(names, (std::vector<std::string>{"Account.Region__c", "Invoice__c.Account__c",
                                               "Invoice__c.Amount__c"}));
    const auto& amount = (*fields)[2];
    EXPECT_EQ(amount.type, "Currency");
    EXPECT_EQ(amount.precision, 18);
    EXPECT_EQ(amount.scale, 2);
    EXPECT_TRUE(amount.required);
    EXPECT_EQ(read_field_tracking_flags(amount.text, amount.path),
              (FieldTrackingFlags{true, false}));

    // The lookup field on Invoice__c references Account, and its lookup filter names
    // Account.Region__c; both are collected as sets.
    auto references = read_field_references("Invoice__c.Account__c", (*fields)[1].text);
    ASSERT_TRUE(references) << references.error().text();
    EXPECT_EQ(references->referenced_objects, (std::set<std::string>{"Account"}));
    EXPECT_EQ(references->lookup_filter_fields, (std::set<std::string>{"Account.Region__c"}));

    // The Region__c field names its value set, which is read here from the field's path and text.
    auto value_set = read_value_set_name((*fields)[0].path, (*fields)[0].text);
    ASSERT_TRUE(value_set);
    EXPECT_EQ(*value_set, "Regions");
}

TEST(SourceProjectFixture, Bundles) {
    // Bundles have no property with text, hence the empty brackets. The document path is the
    // bundle folder, and files are listed relative to it, subfolders included.
    auto lwc = read_bundle_folders(MetadataType::LightningComponentBundle, source_folder);
    ASSERT_TRUE(lwc) << lwc.error().text();
    EXPECT_EQ(describe_all(*lwc, MetadataType::LightningComponentBundle),
              (std::vector<std::string>{
                  "invoiceCard [] lwc/invoiceCard file=__tests__/invoiceCard.test.js "
                  "file=invoiceCard.html file=invoiceCard.js file=invoiceCard.js-meta.xml"}));
    auto aura = read_bundle_folders(MetadataType::AuraDefinitionBundle, source_folder);
    ASSERT_TRUE(aura) << aura.error().text();
    EXPECT_EQ(describe_all(*aura, MetadataType::AuraDefinitionBundle),
              (std::vector<std::string>{
                  "InvoiceBanner [] aura/InvoiceBanner file=InvoiceBanner.cmp "
                  "file=InvoiceBanner.cmp-meta.xml file=InvoiceBannerController.js"}));
}

} // namespace
} // namespace wrenfold
