/*
 * Checks the POSIX file replacement and the bounded read against the real file system, each case
 * in its own scratch folder. For replacement they check that a replaced file keeps its permission
 * bits, that a new file follows the umask, that set-id bits are dropped, and that writing in
 * pieces either writes every piece or leaves the old file alone. They also cover an error from a
 * missing folder and a path holding a NUL that is refused with nothing written. For reading they
 * check the size limit at its boundary, that a link is followed, and that folders, FIFOs, devices
 * and missing files are refused.
 */
#include "platform/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <variant>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace wrenfold::platform {
namespace {

// Masks with 07777 rather than 0777, so that a set-id or sticky bit left on the file would show up
// in the comparison.
mode_t user_file_posix_mode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Creates or truncates the file. The stream is a temporary, so the file is closed before the next
// statement runs.
void user_file_posix_write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Restores the process umask however the test ends.
class UmaskScope {
public:
    // umask sets the new mask and returns the old one, so a single call both installs the mask and
    // records what to restore.
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(ReplaceUserFile, AReplacedFileKeepsItsPermissionBits) {
    // The umask is fixed at 022, so the 0600 and 0640 cases can only pass if the old mode is
    // carried over; a new file would come out as 0644.
    const UmaskScope mask(022);
    // 0444 shows that a read-only file can still be replaced, because the rename needs write
    // access to the folder, not to the file.
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0444}}) {
        ScratchFolder folder;
        const auto path = folder / "package.xml";
        user_file_posix_write_file(path, "old");
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(replace_user_file(path, "new text").has_value()) << std::oct << mode;
        EXPECT_EQ(user_file_posix_mode_of(path), mode) << std::oct << mode;
        EXPECT_EQ(contents(path), "new text");
        // No temporary file is left beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST(ReplaceUserFile, InPiecesWritesEveryPieceOrLeavesTheOldFileWhenGivenUp) {
    ScratchFolder folder;
    const auto path = folder / "package.xml";
    user_file_posix_write_file(path, "old");
    const auto written = replace_user_file_in_pieces(
        path, [](const std::function<bool(std::string_view)>& write) {
            // The empty middle piece must not break the write. The three answers chained with &&
            // make the producer report whether all three writes succeeded.
            return write("one ") && write("") && write("two");
        });
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(*written);
    EXPECT_EQ(contents(path), "one two");

    // Giving up after a piece keeps the previous file and leaves no temporary file.
    const auto given_up = replace_user_file_in_pieces(
        path, [](const std::function<bool(std::string_view)>& write) {
            // The write succeeds, so the false answer means the producer gave up rather than
            // failed. The result is therefore a value of false, not an error.
            write("partial");
            return false;
        });
    ASSERT_TRUE(given_up.has_value());
    EXPECT_FALSE(*given_up);
    EXPECT_EQ(contents(path), "one two");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(ReplaceUserFile, ANewFileFollowsTheUmaskAndSetIdBitsAreNotCarried) {
    // The expected mode is 0666 with the mask bits cleared. For example 0666 & ~022 = 0644 and
    // 0666 & ~077 = 0600.
    for (const auto& [mask, expected] :
         {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {002, 0664}}) {
        const UmaskScope scope(mask);
        ScratchFolder folder;
        const auto path = folder / "session.json";
        ASSERT_TRUE(replace_user_file(path, "{}\n").has_value());
        EXPECT_EQ(user_file_posix_mode_of(path), expected) << std::oct << mask;
    }
    ScratchFolder folder;
    const auto path = folder / "tool.xml";
    user_file_posix_write_file(path, "old");
    // 04755 is 0755 plus set-user-id. Only the 0777 bits are carried, so the replaced file reads
    // back as 0755.
    ASSERT_EQ(::chmod(path.c_str(), 04755), 0);
    ASSERT_TRUE(replace_user_file(path, "new").has_value());
    EXPECT_EQ(user_file_posix_mode_of(path), 0755U);
}

TEST(ReplaceUserFile, AWriteIntoAMissingFolderFailsWithTheSystemError) {
    ScratchFolder folder;
    // The temporary file is created inside the missing folder, so its open fails and the errno it
    // gives is reported.
    const auto missing = folder / "no-such-folder" / "package.xml";
    auto written = replace_user_file(missing, "text");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code(), ENOENT);
}

// The system calls take C strings: a NUL would cut the name and write a file the user never
// named, then report success.
TEST(ReplaceUserFile, RefusesAPathHoldingANulAndWritesNothing) {
    ScratchFolder folder;
    // The explicit length of 12 keeps the NUL and ".bak" inside the string. A plain literal would
    // end at the NUL.
    auto written = replace_user_file(folder / std::string("out.xml\0.bak", 12), "text");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().text(), "path contains an interior NUL");
    // The folder stays empty, so not even the temporary file was created before the refusal.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(ReadUserFile, ReadsUpToTheLimitAndRefusesOneByteMore) {
    ScratchFolder folder;
    const auto path = folder / "package.xml";
    // Ten bytes against a limit of 10 is read whole, while the same file against a limit of 9 is
    // one byte over and fails with FileTooLarge.
    user_file_posix_write_file(path, std::string(10, 'x'));
    auto exact = read_user_file(path, 10);
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(*exact, std::string(10, 'x'));
    auto over = read_user_file(path, 9);
    ASSERT_FALSE(over.has_value());
    EXPECT_TRUE(std::holds_alternative<FileTooLarge>(over.error()));
    // An empty file is read as an empty string and is not treated as an error.
    user_file_posix_write_file(path, "");
    auto empty = read_user_file(path, 10);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, "");
}

TEST(ReadUserFile, FollowsALinkButRefusesFoldersFifosAndDevicesWithoutBlocking) {
    ScratchFolder folder;
    const auto real = folder / "real.xml";
    user_file_posix_write_file(real, "<Package/>");
    // The link points at a regular file, and reading through it returns the target's contents.
    std::filesystem::create_symlink(real, folder / "link.xml");
    auto linked = read_user_file(folder / "link.xml", 100);
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ(*linked, "<Package/>");

    const auto fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Every one of these cases must fail with an OsError that carries some text, and none of them
    // may block. The FIFO has no writer and /dev/zero never ends.
    for (const auto& path :
         {folder.path(), fifo, std::filesystem::path("/dev/zero"), folder / "missing.xml"}) {
        auto read = read_user_file(path, 100);
        ASSERT_FALSE(read.has_value()) << path;
        ASSERT_TRUE(std::holds_alternative<OsError>(read.error())) << path;
        EXPECT_FALSE(std::get<OsError>(read.error()).text().empty());
    }
    // The FIFO and the device pass the open but fail the regular-file check, which gives this
    // exact text. The folder and the missing file fail for other reasons.
    for (const auto& path : {fifo, std::filesystem::path("/dev/zero")}) {
        EXPECT_EQ(std::get<OsError>(read_user_file(path, 100).error()).text(),
                  "not a regular file");
    }
}

} // namespace
} // namespace wrenfold::platform
