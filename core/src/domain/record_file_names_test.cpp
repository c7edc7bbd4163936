#include "domain/record_file_names.h"

#include <gtest/gtest.h>

#include "domain/name_checks.h"

namespace wrenfold {
namespace {

TEST(RecordFileNames, WhatNoFileNameHoldsIsEscapedAndReadBack) {
    struct Case {
        std::string name;
        std::string stem;
    };
    const std::vector<Case> cases = {
        // Names that are file names today keep them, so documents already written read back.
        {"Laptop Pro", "Laptop Pro"},
        {"50% off", "50% off"},
        {"Café Crème", "Café Crème"},
        {"..", ".."},
        {"Ends with a dot.", "Ends with a dot."},
        // What Windows or POSIX refuses in a file name.
        {"Monitor 27\"", "Monitor 27%22"},
        {"Laptop: Pro", "Laptop%3A Pro"},
        {"A*B?", "A%2AB%3F"},
        {"Support 24/7", "Support 24%2F7"},
        {"Back \\ slash", "Back %5C slash"},
        {"<a|b>", "%3Ca%7Cb%3E"},
        {std::string("Tab\tNul") + '\0' + "Del\x7f", "Tab%09Nul%00Del%7F"},
        {"C1 \xC2\x85 end", "C1 %C2%85 end"},
        // A device name, with or without an extension after it, in any case.
        {"CON", "%43ON"},
        {"nul.v2", "%6Eul.v2"},
        {"com1 ", "%63om1 "},
        {"Console", "Console"},
        // A "%" that would read as an escape is escaped itself.
        {"A%2FB", "A%252FB"},
        {"%25", "%2525"},
        {"%43ON", "%2543ON"},
        {"%C2", "%25C2"},
        {"%2f and %41x", "%2f and %2541x"},
    };
    for (const Case& c : cases) {
        const std::string stem = record_file_stem(c.name);
        EXPECT_EQ(stem, c.stem) << c.name;
        EXPECT_EQ(record_name_of_file_stem(stem), c.name) << c.stem;
        const std::string file = "productBundles/" + stem + ".productBundle-meta.xml";
        EXPECT_TRUE(check_safe_relative_path_strict(file)) << file;
    }
}

TEST(RecordFileNames, AStemTheEncoderNeverMakesReadsAsItIs) {
    EXPECT_EQ(record_name_of_file_stem("100%"), "100%");
    EXPECT_EQ(record_name_of_file_stem("%2f%zz%4"), "%2f%zz%4");
    EXPECT_EQ(record_name_of_file_stem("%41%80%C2x"), "A%80%C2x");
}

} // namespace
} // namespace wrenfold
