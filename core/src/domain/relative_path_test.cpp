#include "domain/relative_path.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace wrenfold {
namespace {

// A folder's name that another name only begins with ("force-app2", "force-app.old") is no
// folder of it; the top folder holds everything.
TEST(RelativePath, AtOrBelowAndBelowAFolder) {
    struct Case {
        std::string_view path;
        std::string_view folder;
        bool at_or_below;
        bool below;
    };
    const std::vector<Case> cases = {
        {"force-app/main/A.cls", "force-app", true, true},
        {"force-app/main/A.cls", "force-app/main", true, true},
        {"force-app", "force-app", true, false},
        {"force-app2/A.cls", "force-app", false, false},
        {"force-app.old", "force-app", false, false},
        {"force", "force-app", false, false},
        {"other/force-app/A.cls", "force-app", false, false},
        {"A.cls", "", true, true},
        {"", "", true, false},
        {"", "force-app", false, false},
        {"Force-App/A.cls", "force-app", false, false}, // letter case counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.path << "\" against \"" << c.folder << '"');
        EXPECT_EQ(is_at_or_below(c.path, c.folder), c.at_or_below);
        EXPECT_EQ(is_below(c.path, c.folder), c.below);
    }
}

} // namespace
} // namespace wrenfold
