// The Windows services of the platform layer on a real Windows file system and process table
// (under wine on the build machine): owner-only folders and their access lists, identity, links
// never followed, atomic replacement, ending a process tree and batch files' arguments.
#include "platform/handle_win32.h"

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/folder_tree.h"
#include "platform/folder_trust.h"
#include "platform/owner_only.h"
#include "platform/process.h"
#include "platform/system_path.h"
#include "support/child_process.h"
#include "support/helper_program_win32.h"
#include "support/scratch_folder.h"

namespace wrenfold::platform {
namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Adds an allow entry for `sid_text` with `rights` to the folder's access list.
void grant(const std::filesystem::path& folder, const wchar_t* sid_text, DWORD rights) {
    PSID sid = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(sid_text, &sid));
    PACL old_list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &old_list, nullptr, &descriptor),
              ERROR_SUCCESS);
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = rights;
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    PACL new_list = nullptr;
    ASSERT_EQ(::SetEntriesInAclW(1, &access, old_list, &new_list), ERROR_SUCCESS);
    ASSERT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr, nullptr, new_list,
                                      nullptr),
              ERROR_SUCCESS);
    ::LocalFree(new_list);
    ::LocalFree(descriptor);
    ::LocalFree(sid);
}

// wine runs these tests on the build machine; where it is known to differ from Windows, a test
// says so and is skipped there (the POSIX suite covers the same behaviour on Linux).

TEST(PlatformWindows, AnOwnerOnlyFolderIsRefusedOnceItsAccessListGrantsAnotherUser) {
    ScratchFolder scratch;
    const auto folder = scratch / "private";
    ASSERT_TRUE(create_owner_only_dir(folder));
    ASSERT_TRUE(verify_owner_only_dir(folder)) << verify_owner_only_dir(folder).error().text();
    EXPECT_EQ(check_folder_trust(folder).value(), FolderTrust::Trusted);

    // Read access for the Users group: no longer private, though nobody else may write.
    grant(folder, L"S-1-5-32-545", FILE_GENERIC_READ);
    const auto verified = verify_owner_only_dir(folder);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text(), "folder grants access to other users");
    EXPECT_EQ(check_folder_trust(folder).value(), FolderTrust::Trusted);

    if (under_wine()) {
        GTEST_SKIP()
            << "under wine a second grant to one group does not show in the list read back";
    }
    grant(folder, L"S-1-5-32-545", FILE_ADD_FILE);
    EXPECT_EQ(check_folder_trust(folder).value(), FolderTrust::WritableByOthers);
}

TEST(PlatformWindows, ExistingFolderIsLeftAsItIsAndAMissingParentFails) {
    if (under_wine()) {
        GTEST_SKIP()
            << "under wine a write grant added to an existing list does not show when read back";
    }
    ScratchFolder scratch;
    ASSERT_TRUE(create_owner_only_dir(scratch / "open"));
    grant(scratch / "open", L"S-1-5-32-545", FILE_ADD_FILE);
    EXPECT_TRUE(create_owner_only_dir(scratch / "open"));
    EXPECT_EQ(check_folder_trust(scratch / "open").value(), FolderTrust::WritableByOthers);
    const auto missing = create_owner_only_dir(scratch / "no-parent" / "child");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_not_found(missing.error()));
}

TEST(PlatformWindows, ReplacingAFolderChangesItsIdentity) {
    ScratchFolder scratch;
    const auto folder = scratch / "workspace";
    ASSERT_TRUE(create_owner_only_dir(folder));
    const auto before = file_identity_of(folder);
    ASSERT_TRUE(before) << before.error().text();
    EXPECT_NE(before->inode, 0u);
    EXPECT_EQ(file_identity_of(folder).value(), *before);
    std::filesystem::remove(folder);
    ASSERT_TRUE(create_owner_only_dir(folder));
    EXPECT_NE(file_identity_of(folder).value(), *before);
}

TEST(PlatformWindows, ALinkPlantedAsAFolderIsNeverFollowed) {
    if (under_wine()) {
        GTEST_SKIP() << "under wine a folder link cannot be opened as itself (it is a host link)";
    }
    ScratchFolder scratch;
    const auto target = scratch / "target";
    std::filesystem::create_directory(target);
    std::ofstream(target / "keep.txt") << "kept";
    const auto link = scratch / "tarnwick";
    ASSERT_TRUE(::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                      SYMBOLIC_LINK_FLAG_DIRECTORY |
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        << ::GetLastError();

    EXPECT_EQ(check_folder_trust(link).value(), FolderTrust::NotPlainDirectory);
    EXPECT_FALSE(verify_owner_only_dir(link));
    EXPECT_FALSE(FolderHandle::open(link));
    const auto root = FolderHandle::open(scratch.path());
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->open_below("tarnwick"));
    EXPECT_FALSE(root->make_folder("tarnwick"));
    EXPECT_EQ(root->entry_type("tarnwick").value(), EntryType::Link);

    ASSERT_TRUE(remove_tree_no_follow(link));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    EXPECT_EQ(read_text(target / "keep.txt"), "kept");
}

TEST(PlatformWindows, AnAtomicWriteReplacesTheFileAndLeavesNoTemporaryFile) {
    ScratchFolder scratch;
    ASSERT_TRUE(write_file_atomically(scratch.path(), "last-endpoints.json", "old\r\n"));
    ASSERT_TRUE(write_file_atomically(scratch.path(), "last-endpoints.json", "new\n"));
    EXPECT_EQ(read_text(scratch / "last-endpoints.json"), "new\n");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST(PlatformWindows, EndingTheTreeEndsTheChildAndTheGrandchild) {
    SpawnRequest request;
    request.argv = helper_command("parent");
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message();
    close_descriptor(child->take_stderr());
    const int out = child->take_stdout();
    const int grandchild = std::stoi(read_line(out));
    const auto members = live_group_members(child->pid()).value_or(std::vector<int>{});
    EXPECT_NE(std::ranges::find(members, grandchild), members.end());

    child->signal_group(GroupSignal::Terminate);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    child->signal_group(GroupSignal::Kill);
    EXPECT_EQ(wait_for_group_state(*child, GroupState::Ended), GroupState::Ended);
    // taskkill's "/F" ends a process with exit code 1.
    EXPECT_EQ(child->exit_code(), std::optional<std::int32_t>(1));
    EXPECT_FALSE(process_running(grandchild)) << grandchild;
    close_descriptor(out);
}

// A program that ended while something it started runs on: the group reads as running (and the
// forced end still reaches it, though taskkill can no longer find it below the program) until
// that process has ended too; the program's own exit code is kept.
TEST(PlatformWindows, TheGroupRunsUntilWhatTheChildLeftInItHasEnded) {
    SpawnRequest request;
    request.argv = helper_command("leave");
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message();
    close_descriptor(child->take_stderr());
    const int out = child->take_stdout();
    const int grandchild = std::stoi(read_line(out));
    close_descriptor(out);
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));

    EXPECT_EQ(child->reap_group().value(), GroupState::Running);
    EXPECT_TRUE(child->reaped());
    EXPECT_TRUE(process_running(grandchild));

    child->signal_group(GroupSignal::Terminate); // nothing left that taskkill could reach
    EXPECT_TRUE(process_running(grandchild));
    child->signal_group(GroupSignal::Kill);
    EXPECT_EQ(wait_for_group_state(*child, GroupState::Ended), GroupState::Ended);
    EXPECT_EQ(child->exit_code(), std::optional<std::int32_t>(5));
    EXPECT_FALSE(process_running(grandchild)) << grandchild;
}

// A Node client ends the server with TerminateProcess, which runs no exit path of the server:
// what the server started must end with it all the same. The helper starts a grandchild as the
// server starts `sf` and is then ended that way.
TEST(PlatformWindows, WhatAProcessStartedEndsWithItWhenItIsTerminated) {
    SpawnRequest request;
    request.argv = helper_command("parent");
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message();
    close_descriptor(child->take_stderr());
    const int out = child->take_stdout();
    const int grandchild = std::stoi(read_line(out));
    close_descriptor(out);
    ASSERT_TRUE(process_running(grandchild));

    const Handle helper(
        ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(child->pid())));
    ASSERT_TRUE(helper.valid());
    ASSERT_TRUE(::TerminateProcess(helper.get(), 1));
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    bool ended = false;
    for (int attempt = 0; attempt < 2000 && !ended; ++attempt) {
        ended = !process_running(grandchild);
        if (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(ended) << "process " << grandchild << " outlived the process that started it";
    child->signal_group(GroupSignal::Kill);
}

TEST(PlatformWindows, APipedStandardInputCarriesRequestsUntilTheChildEnds) {
    SpawnRequest request;
    request.argv = helper_command("echo");
    request.piped_input = true;
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message();
    const int input = child->take_stdin();
    ASSERT_GE(input, 0);
    const int output = child->take_stdout();
    close_descriptor(child->take_stderr());
    EXPECT_FALSE(write_all(input, "one\n"));
    EXPECT_EQ(read_line(output), "one");
    // Bytes pass unchanged: no line-ending translation either way.
    EXPECT_FALSE(write_all(input, "two \r\n\x1a three"));
    close_descriptor(input);
    EXPECT_EQ(read_all(output), "two \r\n\x1a three");
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    EXPECT_EQ(child->try_reap().value(), std::optional<std::int32_t>(0));
    EXPECT_EQ(child->reap_group().value(), GroupState::Ended);
}

// A child that ends without reading: a write fails as a broken pipe, also one that was waiting
// for room in the pipe when the child went, and this process goes on.
TEST(PlatformWindows, WritingToAChildThatHasEndedFailsAsABrokenPipe) {
    SpawnRequest request;
    request.argv = helper_command("exit");
    request.piped_input = true;
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message();
    close_descriptor(child->take_stdout());
    close_descriptor(child->take_stderr());
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    const int late = child->take_stdin();
    // wine closes an ended child's handles a moment after its end shows, Windows before: a write
    // may still find the pipe open for that moment.
    std::error_code written;
    for (int attempt = 0; attempt < 500 && !written; ++attempt) {
        written = write_all(late, "request\n");
        if (!written) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(written, std::errc::broken_pipe);
    close_descriptor(late);

    SpawnRequest sleeper;
    sleeper.argv = helper_command("sleep");
    sleeper.piped_input = true;
    auto blocked = spawn_process(sleeper);
    ASSERT_TRUE(blocked) << blocked.error().message();
    const int input = blocked->take_stdin();
    // Should the kill never land, the write is cancelled after a bound and the case fails.
    const Handle writer(::OpenThread(THREAD_TERMINATE, FALSE, ::GetCurrentThreadId()));
    ASSERT_TRUE(writer.valid());
    std::mutex mutex;
    std::condition_variable written_changed;
    bool write_returned = false;
    std::thread ender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        blocked->signal_group(GroupSignal::Kill);
        std::unique_lock lock(mutex);
        if (written_changed.wait_for(lock, kChildAnswerLimit, [&] { return write_returned; })) {
            return;
        }
        ADD_FAILURE() << "The write to the killed helper still waited after "
                      << kChildAnswerLimit.count() << " s.";
        while (!write_returned) {
            ::CancelSynchronousIo(writer.get());
            written_changed.wait_for(lock, std::chrono::milliseconds(100));
        }
    });
    // Far more than a pipe holds: the write waits for room until the reader is gone.
    const auto outcome = write_all(input, std::string(std::size_t{8} << 20, 'x'));
    {
        const std::lock_guard lock(mutex);
        write_returned = true;
    }
    written_changed.notify_all();
    ender.join();
    EXPECT_EQ(outcome, std::errc::broken_pipe);
    close_descriptor(input);
}

TEST(PlatformWindows, ABatchFileReceivesSpacesQuotesAndPercentSignsUnchanged) {
    if (under_wine()) {
        GTEST_SKIP() << "wine's cmd.exe reads %...% and empty quoted arguments unlike Windows's";
    }
    ScratchFolder scratch;
    const auto out = scratch / "arguments.txt";
    const auto batch = scratch / "sf.cmd";
    std::ofstream(batch, std::ios::binary)
        << "@\"" << path_text(helper_program()) << "\" --wrenfold-helper=arguments %*\r\n";
    const std::vector<std::string> arguments = {"plain",         "two words", "say \"hi\"",
                                                "100%",          "%PATH%",    "a\\b\\",
                                                "back\\\"slash", "",          "&|<>^!"};
    SpawnRequest request;
    request.argv = {path_text(batch)};
    request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    request.environment = {{"WRENFOLD_HELPER_OUTPUT", path_text(out)}};
    auto child = spawn_process(request);
    ASSERT_TRUE(child) << child.error().message();
    close_descriptor(child->take_stdout());
    close_descriptor(child->take_stderr());
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    EXPECT_EQ(child->try_reap().value(), std::optional<std::int32_t>(0));
    std::string expected;
    for (const auto& argument : arguments) {
        expected += "[" + argument + "]\n";
    }
    EXPECT_EQ(read_text(out), expected);
}

} // namespace
} // namespace wrenfold::platform

namespace wrenfold::platform {
namespace {

// A folder path of more than 300 characters below the scratch folder, not made yet.
std::filesystem::path deep_path(const ScratchFolder& scratch) {
    std::filesystem::path deep = scratch.path();
    while (deep.native().size() < 320) {
        deep /= std::wstring(60, L'd');
    }
    return deep;
}

TEST(PlatformWindows, RemovedNamesAndPrefixesLeaveOutInheritedNamesInAnyLetterCase) {
    const std::wstring inherited[] = {L"Wrenfold_Test_Removed", L"wrenfold_test_group_1",
                                      L"WRENFOLD_TEST_GROUPED"};
    for (const std::wstring& name : inherited) {
        ASSERT_TRUE(::SetEnvironmentVariableW(name.c_str(), L"inherited"));
    }
    ScratchFolder scratch;
    const auto out = scratch / "environment.txt";
    SpawnRequest request;
    request.argv = helper_command("environment");
    request.argv.insert(request.argv.end(), {"WRENFOLD_TEST_REMOVED", "WRENFOLD_TEST_GROUP_1",
                                             "WRENFOLD_TEST_GROUPED", "WRENFOLD_TEST_GROUP_SET"});
    request.removed_environment = {"WRENFOLD_TEST_REMOVED", "WRENFOLD_TEST_GROUP_*"};
    request.environment = {{"WRENFOLD_HELPER_OUTPUT", path_text(out)},
                           {"WRENFOLD_TEST_GROUP_SET", "set"}};
    auto child = spawn_process(request);
    for (const std::wstring& name : inherited) {
        ::SetEnvironmentVariableW(name.c_str(), nullptr);
    }
    ASSERT_TRUE(child) << child.error().message();
    close_descriptor(child->take_stdout());
    close_descriptor(child->take_stderr());
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60)).value_or(false));
    EXPECT_EQ(child->try_reap().value(), std::optional<std::int32_t>(0));
    EXPECT_EQ(read_text(out), "WRENFOLD_TEST_REMOVED=unset\nWRENFOLD_TEST_GROUP_1=unset\n"
                              "WRENFOLD_TEST_GROUPED=inherited\nWRENFOLD_TEST_GROUP_SET=set\n");
}

TEST(PlatformWindows, FoldersDeeperThanTheOldPathLimitAreMadeListedResolvedAndCleared) {
    const ScratchFolder scratch;
    const std::filesystem::path deep = deep_path(scratch);
    ASSERT_TRUE(create_folders(deep / L"w\u015b-\u00e9"));
    ASSERT_TRUE(create_folders(deep / L"w\u015b-\u00e9")) << "an existing folder is success";
    EXPECT_EQ(kind_following_links(deep), FileKind::Directory);

    const auto entries = list_folder_entries(deep);
    ASSERT_TRUE(entries) << entries.error().text();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "w\xC5\x9B-\xC3\xA9");
    EXPECT_EQ((*entries)[0].type, EntryType::Folder);

    // The canonical path of a deep folder is longer than the first answer the system can give.
    const auto canonical = canonical_path(deep / L"w\u015b-\u00e9");
    ASSERT_TRUE(canonical) << canonical.error().text();
    EXPECT_TRUE(canonical->native().ends_with(L"\\w\u015b-\u00e9")) << path_text(*canonical);
    EXPECT_GT(canonical->native().size(), 320u);

    const auto folder = FolderHandle::open(deep);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(folder->write_file("last-endpoints.json", "{}\n", true));
    EXPECT_EQ(kind_following_links(deep / L"last-endpoints.json"), FileKind::Regular);
    EXPECT_TRUE(remove_file(deep / L"last-endpoints.json"));
    EXPECT_FALSE(kind_following_links(deep / L"last-endpoints.json"));
    EXPECT_FALSE(remove_file(deep / L"w\u015b-\u00e9")) << "a folder is not removed as a file";
    EXPECT_TRUE(remove_tree_no_follow(scratch.path() / std::wstring(60, L'd')));
}

} // namespace
} // namespace wrenfold::platform
