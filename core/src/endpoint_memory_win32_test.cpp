// The per-user data folder on Windows (under wine on the build machine) when APPDATA holds letters
// outside ASCII, as a profile named after its user does: the folder is the one APPDATA names, and
// the remembered endpoints are saved into it.
#include "endpoint_memory.h"

#include <string>

#include <gtest/gtest.h>

#include "domain/user_data_dir.h"
#include "platform/file_system.h"
#include "platform/system_path.h"
#include "platform/user_file.h"
#include "support/scratch_folder.h"

namespace wrenfold {
namespace {

TEST(UserDataDirWindows, AnAppDataWithAccentedOrCjkLettersNamesThatFolder) {
    for (const std::wstring profile : {L"w\u015b-\u00e9", L"\u4e2d\u6587\u540d"}) {
        const platform::ScratchFolder scratch;
        const std::filesystem::path app_data = scratch.path() / profile / L"AppData";
        ASSERT_TRUE(platform::create_folders(app_data));
        // The environment gives its values as UTF-8 text, as read_env_var does.
        const std::string app_data_text = platform::path_text(app_data);
        const EnvironmentSource environment =
            [&](const std::string& name) -> std::optional<std::string> {
            return name == "APPDATA" ? std::optional(app_data_text) : std::nullopt;
        };
        const auto folder = user_data_dir(PlatformRules::Windows, environment);
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->native(), (app_data / L"tarnwick").native());

        FileEndpointMemory memory(folder);
        ASSERT_TRUE(memory.save({std::nullopt, std::string("prod")}));
        const auto saved =
            platform::read_user_file(app_data / L"tarnwick" / L"last-endpoints.json", 1024);
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved,
                  "{\"v\":1,\"source\":null,\"target\":{\"kind\":\"org\",\"alias\":\"prod\"}}\n");
        EXPECT_EQ(memory.load(), (RememberedEndpoints{std::nullopt, std::string("prod")}));
    }
}

} // namespace
} // namespace wrenfold
