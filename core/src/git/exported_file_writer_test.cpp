#include "git/exported_file_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "git/source_format_layout.h"
#include "support/scratch_folder.h"

namespace wrenfold::git {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file handed over before the first failure is written, in any folder, whichever thread
// writes it; the failure reported is the first in the order of the hand-over, not the first
// met, and the export learns of it at a later hand-over or at the end.
TEST(ExportedFileWriter, ReportsTheFirstFailureInHandOverOrderAfterWritingWhatCameBefore) {
    platform::ScratchFolder output;
    // Entries that already exist make their writes fail; the earliest of them is reported. Late
    // ones stand in every other folder, so that some are another thread's.
    for (int i = 0; i < 10; ++i) {
        fs::create_directories(output.path() / fmt::format("f{}", i));
        std::ofstream(output.path() / fmt::format("f{}", i) / (i == 3 ? "early.txt" : "late.txt"))
            << "there";
    }
    std::vector<std::string> before;
    {
        ExportedFileWriter writer(output.path());
        // The early failure's folder has the most to write before it.
        for (int i = 0; i < 300; ++i) {
            const std::string relative = fmt::format("f{}/file{}.txt", i % 30 == 0 ? i / 30 : 3, i);
            ASSERT_TRUE(writer.write(relative, "content " + std::to_string(i)));
            before.push_back(relative);
        }
        ASSERT_TRUE(writer.write("f3/early.txt", "new"));
        // A later failure is met first, by the other thread.
        for (int i = 0; i < 10; ++i) {
            if (i != 3) {
                writer.write(fmt::format("f{}/late.txt", i), "new");
            }
        }
        for (int i = 0; i < 50; ++i) {
            writer.write(fmt::format("f{}/after{}.txt", i % 10, i), "after");
        }
        const auto finished = writer.finish();
        ASSERT_FALSE(finished);
        EXPECT_EQ(finished.error(), unsafe_metadata_path_error("f3/early.txt"));
        EXPECT_FALSE(writer.write("f1/more.txt", "more")) << "nothing is taken after a failure";
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(read_text(output.path() / before[i]), "content " + std::to_string(i))
            << before[i];
    }
    EXPECT_EQ(read_text(output.path() / "f3" / "early.txt"), "there");
    EXPECT_FALSE(fs::exists(output.path() / "f1" / "more.txt"));
}

// The files of a component that failed are removed once they are written, folder by folder;
// the files of other components stay.
TEST(ExportedFileWriter, RemovesFilesAfterTheyAreWritten) {
    platform::ScratchFolder output;
    ExportedFileWriter writer(output.path());
    std::vector<std::string> failed;
    for (int i = 0; i < 40; ++i) {
        const std::string kept = fmt::format("keep{}/k.txt", i);
        const std::string dropped = fmt::format("drop{}/d.txt", i);
        ASSERT_TRUE(writer.write(kept, "k"));
        ASSERT_TRUE(writer.write(dropped, "d"));
        failed.push_back(dropped);
    }
    writer.remove(failed);
    ASSERT_TRUE(writer.finish());
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(fs::exists(output.path() / fmt::format("keep{}/k.txt", i)));
        EXPECT_FALSE(fs::exists(output.path() / fmt::format("drop{}/d.txt", i)));
    }
}

} // namespace
} // namespace wrenfold::git
