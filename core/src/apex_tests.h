// Apex test discovery: recognising a test class in Apex source text, and merging the test
// classes found in the comparison with those the org lists into the list the user picks from
// before a deployment. The application service builds the test screen from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wrenfold {

struct TestClassCandidate {
    std::string name;
    bool listed_in_org = false;
    bool detected_in_sources = false;
    friend bool operator==(const TestClassCandidate&, const TestClassCandidate&) = default;
};

// True when the text holds "@" followed by any white space and "istest" in any case, anywhere
// (annotations, but also comments and string literals).
bool is_apex_test_source(std::string_view source);

// Detected names first, then listed names; names whose lower-cased form lacks "test" and later
// names with an already seen lower-cased form are dropped; the rest sorted by lower-cased form
// (stable).
std::vector<TestClassCandidate> collect_selected_test_classes(std::vector<std::string> detected,
                                                              std::vector<std::string> listed);

} // namespace wrenfold
