#include "git/source_locations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "metadata_types/metadata_type.h"
#include "support/git_repository.h"

namespace wrenfold::git {
namespace {

using testing::TestRepository;

// The path a file reads at below a source root, or none.
std::optional<std::string> relative_of(std::string_view path, std::string_view directory) {
    const auto place = source_place_of(path, directory);
    if (!place) {
        return std::nullopt;
    }
    return std::string(place->head) + std::string(path.substr(place->offset));
}

TEST(SourcePlace, FolderKeepingTypesStayInTheirFolderEveryOtherIsFoundByItsSuffix) {
    struct Case {
        std::string path;
        std::optional<std::string> relative;
    };
    const std::string d = "force-app/main/default/";
    const Case cases[] = {
        {d + "classes/Plain.cls", "classes/Plain.cls"},
        {d + "classes/Async Apex Recipes/QueueableRecipes.cls", "classes/QueueableRecipes.cls"},
        {d + "classes/Async Apex Recipes/QueueableRecipes.cls-meta.xml",
         "classes/QueueableRecipes.cls-meta.xml"},
        {"force-app/tests/Async Apex Recipes/AtFutureRecipes_Tests.cls",
         "classes/AtFutureRecipes_Tests.cls"},
        {"force-app/Top.cls", "classes/Top.cls"},
        {d + "classes/Wrong.trigger", "triggers/Wrong.trigger"},
        {d + "triggers/account/AccountTrigger.trigger-meta.xml",
         "triggers/AccountTrigger.trigger-meta.xml"},
        {d + "pages/sub/Home.page", "pages/Home.page"},
        {d + "permissionsets/team/Sales.permissionset-meta.xml",
         "permissionsets/Sales.permissionset-meta.xml"},
        {"force-app/admin/Admin.profile-meta.xml", "profiles/Admin.profile-meta.xml"},
        {d + "layouts/sub/Account-Main.layout-meta.xml", "layouts/Account-Main.layout-meta.xml"},
        {"force-app/automation/Go.flow-meta.xml", "flows/Go.flow-meta.xml"},
        {"force-app/x/Setting.Record.md-meta.xml", "customMetadata/Setting.Record.md-meta.xml"},
        {"force-app/ui/CustomLabels.labels-meta.xml", "labels/CustomLabels.labels-meta.xml"},
        {"force-app/rules/Account.sharingRules-meta.xml",
         "sharingRules/Account.sharingRules-meta.xml"},
        // Folder-keeping types and free-form trees: what lies below them is theirs.
        {d + "lwc/card/card.js", "lwc/card/card.js"},
        {"force-app/ui/aura/box/box.cmp", "aura/box/box.cmp"},
        {d + "objects/Account/fields/X__c.field-meta.xml",
         "objects/Account/fields/X__c.field-meta.xml"},
        {d + "objects/Account/Account.tab-meta.xml", "objects/Account/Account.tab-meta.xml"},
        {d + "sites/Portal.site-meta.xml", "sites/Portal.site-meta.xml"},
        {d + "staticresources/lib/classes/Fake.cls", "staticresources/lib/classes/Fake.cls"},
        {d + "classes/staticresources/Odd.cls", "staticresources/Odd.cls"},
        // Outside their folder they are nothing.
        {"force-app/portal/Portal.site-meta.xml", std::nullopt},
        {"force-app/loose/X__c.field-meta.xml", std::nullopt},
        {"force-app/loose/Thing__c.object-meta.xml", std::nullopt},
        {"force-app/loose/Only.rule-meta.xml.bak", std::nullopt},
        {d + "restrictionRules/R.rule-meta.xml", "restrictionRules/R.rule-meta.xml"},
        // Names a component cannot have.
        {d + "classes/.cls", std::nullopt},
        {d + "classes/README.md", std::nullopt},
        {d + "classes/Foo.", std::nullopt},
        {d + "profiles/.profile-meta.xml", std::nullopt},
        {d + "profiles/Admin.profile", std::nullopt},
        // Not below the package directory.
        {"other/classes/Foo.cls", std::nullopt},
        {"force-app", std::nullopt},
        {"force-appx/classes/Foo.cls", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relative_of(c.path, "force-app"), c.relative) << c.path;
    }
}

// Every type found by its suffix has a suffix of its own: no file could be read as two types'
// (the three kinds of sharing rule share one container file and so one folder).
TEST(SourcePlace, EachSuffixLeadsToItsOwnTypesFolder) {
    for (const MetadataType type : all_metadata_types()) {
        if (type.tag() == MetadataType::Tag::DataRecord) {
            continue;
        }
        const SourceLayout& layout = type.descriptor().source_layout;
        if (layout.keeps_to_own_folder()) {
            continue;
        }
        const std::string suffix = layout.kind == SourceLayout::Kind::LayoutFile ? "layout"
                                   : layout.kind == SourceLayout::Kind::FlowFile
                                       ? "flow"
                                       : std::string(layout.suffix);
        const std::string folder(type_folder_of(layout));
        EXPECT_EQ(relative_of("p/any/N." + suffix + "-meta.xml", "p"),
                  folder + "/N." + suffix + "-meta.xml")
            << type.id();
        if (layout.kind == SourceLayout::Kind::CodeFile) {
            EXPECT_EQ(relative_of("p/any/N." + suffix, "p"), folder + "/N." + suffix) << type.id();
        }
    }
}

std::vector<std::string> locations_of(const SourceIndex& index, std::string_view candidate) {
    std::vector<std::string> locations;
    for (const SourceCopy& copy : index.copies_of(candidate)) {
        locations.push_back(copy.location);
    }
    return locations;
}

// The copies of a component, the one used first: the earliest package directory, within it those
// below main/default, then by path; a file two nested package directories list is one copy.
TEST(SourceIndex, CopiesAreRankedAndEachFileIsOneCopy) {
    TestRepository repo;
    repo.write("a/tests/Q.cls", "tests");
    repo.write("a/main/default/classes/Sub/Q.cls", "sub");
    repo.write("a/main/default/classes/Sub/Q.cls-meta.xml", "sidecar");
    repo.write("b/main/default/classes/Q.cls", "b");
    repo.write("a/main/setup/lwc/card/card.js", "setup");
    repo.write("a/main/setup/lwc/card/card.html", "setup");
    repo.write("a/main/default/lwc/card/card.js", "default");
    repo.write("a/main/default/Card.cls", "beside the lwc folder");
    repo.commit_all();
    for (const std::optional<std::string>& ref : {std::optional<std::string>(), {"main"}}) {
        auto index = SourceIndex::read(RepositorySource{repo.root(), ref, testing::real_runner()},
                                       std::vector<std::string>{"a", "b", "a/main/setup"});
        ASSERT_TRUE(index) << index.error().text();
        EXPECT_EQ(locations_of(*index, "classes/Q.cls"),
                  (std::vector<std::string>{"a/main/default/classes/Sub/Q.cls", "a/tests/Q.cls",
                                            "b/main/default/classes/Q.cls"}));
        EXPECT_EQ(locations_of(*index, "lwc/card"),
                  (std::vector<std::string>{"a/main/default/lwc/card", "a/main/setup/lwc/card"}));
        const std::vector<SourceCopy> cards = index->copies_of("lwc/card");
        ASSERT_EQ(cards.size(), 2u);
        ASSERT_EQ(cards[1].files.size(), 2u);
        EXPECT_EQ(cards[1].relative_path("lwc/card", cards[1].files[0]), "lwc/card/card.html");
        EXPECT_EQ(index->file_names_in("classes"),
                  (std::vector<std::string_view>{"Card.cls", "Q.cls", "Q.cls-meta.xml"}));
    }
}

} // namespace
} // namespace wrenfold::git
