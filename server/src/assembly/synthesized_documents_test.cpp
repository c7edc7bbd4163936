/*
 * Tests the writing and reading of metadata documents in project folders, each test working inside
 * temporary folders. The write tests pass a map of relative paths to write_synthesized_documents
 * and check two things: the failure texts it returns, in order, and the bytes left on disk, read
 * back with the helpers below. The read tests lay out files that should be passed over (wrong
 * suffix, empty name, bytes that are not UTF-8, links, unlistable folders) next to one matching
 * file, and check that only the matching file comes back. Links and permission changes are made
 * with std::filesystem, which throws if the platform refuses them.
 */
#include "assembly/synthesized_documents.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_sf.h"

namespace wrenfold {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Places a fixture file at any depth by creating its parent folders first; binary mode writes the
// bytes exactly as given, so "\xff\xfe" reaches the disk unchanged.
void synthesized_documents_write(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file as bytes; a missing file gives an empty string, because the stream fails
// and the iterator range is empty.
std::string synthesized_documents_read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Covers four outcomes in one call: a path where a file already stands, a normal nested path, a
// path that climbs out of the folder, and a name with a colon, beside a top-level name that needs
// no parent folder.
TEST(SynthesizedDocuments, WritesSafePathsAndNamesTheOthers) {
    testing::TempFolder folder;
    synthesized_documents_write(
        folder.path() / "expressionSetDefinition/Old.expressionSetDefinition-meta.xml", "old");
    // The map visits keys in byte order: "../escape.xml", "Top.xml", "bundles/a:b.xml",
    // "expressionSetDefinition/...", "productBundles/...". That is why the expected failures list
    // the two unsafe names before the Old document.
    const auto failures = write_synthesized_documents(
        folder.path(), {{"expressionSetDefinition/Old.expressionSetDefinition-meta.xml", "new"},
                        {"productBundles/Gold.productBundle-meta.xml", "<ProductBundle/>"},
                        {"../escape.xml", "x"},
                        {"bundles/a:b.xml", "x"},
                        {"Top.xml", "top"}});
    // A file already there is never replaced: a name that differs only in case from one written
    // before meets it on a case-insensitive disk.
    EXPECT_THAT(failures,
                ElementsAre("Could not prepare the document for '../escape.xml'; the name is not "
                            "a safe file path on this platform.",
                            "Could not prepare the document for 'bundles/a:b.xml'; the name is "
                            "not a safe file path on this platform.",
                            "Could not write the synthesized document for "
                            "'expressionSetDefinition/Old.expressionSetDefinition-meta.xml'."));
    // The file placed before the call still holds "old", so the refused write left it untouched.
    EXPECT_EQ(synthesized_documents_read(
                  folder.path() / "expressionSetDefinition/Old.expressionSetDefinition-meta.xml"),
              "old");
    EXPECT_EQ(
        synthesized_documents_read(folder.path() / "productBundles/Gold.productBundle-meta.xml"),
        "<ProductBundle/>");
    // A key with no folder part is written straight into the folder.
    EXPECT_EQ(synthesized_documents_read(folder.path() / "Top.xml"), "top");
    // "../escape.xml" would land beside the temporary folder; its absence shows that the refused
    // name wrote nothing anywhere.
    EXPECT_FALSE(std::filesystem::exists(folder.path().parent_path() / "escape.xml"));
}

// One document path is a file link to a file outside the folder, another runs through a folder
// link to outside; a third, ordinary path sits in the same folder as the file link.
TEST(SynthesizedDocuments, NeitherAFileNorAFolderLinkIsFollowed) {
    testing::TempFolder folder;
    testing::TempFolder outside;
    synthesized_documents_write(outside.path() / "kept.xml", "outside");
    std::filesystem::create_directories(folder.path() / "productBundles");
    std::filesystem::create_symlink(outside.path() / "kept.xml",
                                    folder.path() / "productBundles/Gold.productBundle-meta.xml");
    // The link stands where the parent folder of Rules would be, so following it would put the
    // file inside `outside`.
    std::filesystem::create_directory_symlink(outside.path(), folder.path() / "constraintModels");
    EXPECT_THAT(write_synthesized_documents(
                    folder.path(), {{"constraintModels/Rules.constraintModel-meta.xml", "model"},
                                    {"productBundles/Gold.productBundle-meta.xml", "bundle"},
                                    {"productBundles/Silver.productBundle-meta.xml", "silver"}}),
                ElementsAre("Could not write the synthesized document for "
                            "'constraintModels/Rules.constraintModel-meta.xml'.",
                            "Could not write the synthesized document for "
                            "'productBundles/Gold.productBundle-meta.xml'."));
    // The link's target keeps its text, and nothing was created through the folder link.
    EXPECT_EQ(synthesized_documents_read(outside.path() / "kept.xml"), "outside");
    EXPECT_FALSE(std::filesystem::exists(outside.path() / "Rules.constraintModel-meta.xml"));
    // A failure in productBundles does not stop the next document in that folder: Silver is
    // written.
    EXPECT_EQ(
        synthesized_documents_read(folder.path() / "productBundles/Silver.productBundle-meta.xml"),
        "silver");
}

// A plain file stands where the parent folder must be created. The name itself is safe, so the
// failure is the write text, not the unsafe-path text.
TEST(SynthesizedDocuments, AWriteThatCannotHappenIsReported) {
    testing::TempFolder folder;
    synthesized_documents_write(folder.path() / "blocked", "a file where a folder is needed");
    EXPECT_THAT(write_synthesized_documents(folder.path(), {{"blocked/Doc.xml", "x"}}),
                ElementsAre("Could not write the synthesized document for 'blocked/Doc.xml'."));
}

// Six entries are laid out, and only Pricing passes: it is a regular file in the folder, its bytes
// are UTF-8, and it has the suffix and a non-empty name before it.
TEST(ExistingDocuments, ReadsOnlyRegularFilesWithTheSuffix) {
    testing::TempFolder root;
    const auto folder = root.path() / "expressionSetDefinition";
    synthesized_documents_write(folder / "Pricing.expressionSetDefinition-meta.xml", "<a/>");
    synthesized_documents_write(folder / "Other.flow-meta.xml", "<b/>");
    // After the suffix is removed the name is empty; the expected map shows this file is left out.
    synthesized_documents_write(folder / ".expressionSetDefinition-meta.xml", "<nameless/>");
    // These two bytes are not valid UTF-8, so the file is passed over.
    synthesized_documents_write(folder / "Bad.expressionSetDefinition-meta.xml", "\xff\xfe");
    synthesized_documents_write(root.path() / "elsewhere.xml", "<c/>");
    // A link with the right suffix that points to a readable file is still skipped.
    std::filesystem::create_symlink(root.path() / "elsewhere.xml",
                                    folder / "Link.expressionSetDefinition-meta.xml");
    EXPECT_THAT(
        read_existing_documents(root.path(), "expressionSetDefinition", "expressionSetDefinition"),
        ElementsAre(Pair("Pricing", "<a/>")));
    // A folder that does not exist yields an empty map, not an error.
    EXPECT_TRUE(read_existing_documents(root.path(), "missing", "x").empty());
}

// A folder swapped for a link is never followed, and neither a special file nor an unlistable
// folder makes the reading throw or wait.
TEST(ExistingDocuments, ALinkedFolderIsNotFollowedAndNothingThrows) {
    testing::TempFolder root;
    synthesized_documents_write(root.path() / "real/Pricing.expressionSetDefinition-meta.xml",
                                "<a/>");
    // The folder being read is itself a link to a folder that holds a matching file.
    std::filesystem::create_directory_symlink(root.path() / "real",
                                              root.path() / "expressionSetDefinition");
    EXPECT_TRUE(
        read_existing_documents(root.path(), "expressionSetDefinition", "expressionSetDefinition")
            .empty());
    // The folder name given here names a regular file, so there is nothing to list.
    synthesized_documents_write(root.path() / "real/file-not-folder", "x");
    EXPECT_TRUE(read_existing_documents(root.path() / "real", "file-not-folder", "x").empty());
    // Taking every right away from the folder makes listing it fail, which the reader must absorb
    // without throwing.
    std::filesystem::permissions(root.path() / "real", std::filesystem::perms::none);
    EXPECT_NO_THROW(read_existing_documents(root.path(), "real", "expressionSetDefinition"));
    // Gives the owner back all rights, so the folder can be listed and removed again after the
    // test.
    std::filesystem::permissions(root.path() / "real", std::filesystem::perms::owner_all);
}

} // namespace
} // namespace wrenfold
