#include "metadata/layout_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace wrenfold {
namespace {

TEST(LayoutNames, NamespacedLayoutsAreToldFromTheOrgsOwn) {
    struct Case {
        std::string name;
        bool namespaced;
    };
    const Case cases[] = {
        {"Account-Account Layout", false},
        {"Account-pkg__Account Layout", true},
        {"pkg__Invoice__c-pkg__Invoice Layout", true},
        // The object part is not looked at: a packaged object with the org's own layout.
        {"pkg__Invoice__c-Invoice Layout", false},
        {"Account-a__x", true},
        {"Account-abcdefghijklmno__X", true},   // fifteen-character prefix
        {"Account-abcdefghijklmnop__X", false}, // sixteen characters are too many
        {"Account-1pkg__X", false},             // a prefix opens with a letter
        {"Account-pk g__X", false},
        {"Account-", false},
        {"Account-pkg_", false},
        {"Account-pkg__", true}, // the prefix only has to open the name
        // Without "-": a namespaced custom object, custom metadata type or platform event.
        {"pkg__Invoice__c", true},
        {"pkg__Setting__mdt", true},
        {"pkg__Alert__e", true},
        {"Invoice__c", false},
        {"pkg__Invoice__x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_namespaced_layout_name(c.name), c.namespaced) << c.name;
    }
}

} // namespace
} // namespace wrenfold
