/*
 * Tests the Apex test annotation matcher against annotations, comments, string literals and
 * Unicode spaces, and the merging of detected and org-listed class names into one sorted,
 * de-duplicated list.
 */
#include "apex_tests.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

TEST(ApexTests, RecognisesTheTestAnnotationAnywhere) {
    // "@Is Test" fails because the space splits the word, and "@_isTest" fails because an
    // underscore is not white space.
    const std::pair<std::string_view, bool> cases[] = {
        {"@IsTest\nprivate class T {}", true},
        {"@ isTest", true},
        {"@ISTEST(SeeAllData=false)", true},
        {"@\t\r\n istest", true},
        {"// commented out: @isTest", true},
        {"String s = '@istest';", true},
        {"@\xc2\xa0isTest", true},     // no-break space
        {"@\xe3\x80\x80isTest", true}, // ideographic space
        {"IsTest", false},
        {"@Is Test", false},
        {"@_isTest", false},
        {"", false},
    };
    for (const auto& [source, expected] : cases) {
        EXPECT_EQ(is_apex_test_source(source), expected) << source;
    }
}

TEST(ApexTests, MergesDetectedAndListedClasses) {
    using C = TestClassCandidate;
    // The listed "mytestutils" lowers to the same key as the detected "MyTestUtils", so only the
    // detected entry stays, flagged as detected and not listed; "AccountService" has no "test" and
    // is dropped.
    EXPECT_EQ(collect_selected_test_classes({"MyTestUtils", "AccountService"}, {"mytestutils"}),
              (std::vector<C>{{"MyTestUtils", false, true}}));
    // "Util" lacks "test" and is dropped; the other two sort by lower-cased form, "accounttest"
    // before "testfactory".
    EXPECT_EQ(collect_selected_test_classes({}, {"TestFactory", "AccountTest", "Util"}),
              (std::vector<C>{{"AccountTest", true, false}, {"TestFactory", true, false}}));
    // The lower-cased keys "accounttest", "atest", "sometest" and "ztest" set the order, so the
    // detected "zTest" comes last although it was added first.
    EXPECT_EQ(collect_selected_test_classes({"zTest"}, {"Atest", "ACCOUNTTEST", "SomeTEST"}),
              (std::vector<C>{{"ACCOUNTTEST", true, false},
                              {"Atest", true, false},
                              {"SomeTEST", true, false},
                              {"zTest", false, true}}));
    EXPECT_TRUE(collect_selected_test_classes({}, {}).empty());
}

} // namespace
} // namespace wrenfold
