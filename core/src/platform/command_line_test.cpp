/*
 * Checks, case by case, the exact Windows command lines built for a batch file run through cmd.exe
 * and for a program.
 */
#include "platform/command_line.h"

#include <vector>

#include <gtest/gtest.h>

namespace wrenfold::platform {
namespace {

TEST(CommandLine, ABatchFileAndItsArgumentsKeepTheirPercentSignsFromCmd) {
    struct Case {
        std::wstring batch_file;
        std::vector<std::wstring> arguments;
        std::wstring line;
    };
    // In the second case, each "%" gains the kept-percent suffix and each quote is doubled. A
    // trailing backslash is written twice before the closing quote, and the empty argument becomes
    // "".
    const std::vector<Case> cases = {
        // A folder named after a variable: cmd must not expand it in the batch file's own path.
        {LR"(C:\Users\me\bin %USERNAME% x\sf.cmd)",
         {L"org", L"list", L"--json"},
         LR"(cmd.exe /e:ON /v:OFF /d /s /c ""C:\Users\me\bin %%cd:~,%USERNAME%%cd:~,% x\sf.cmd" "org" "list" "--json"")"},
        {LR"(C:\Program Files\sf\bin\sf.cmd)",
         {L"100%", L"say \"hi\"", L"a\\b\\", L""},
         LR"(cmd.exe /e:ON /v:OFF /d /s /c ""C:\Program Files\sf\bin\sf.cmd" "100%%cd:~,%" "say ""hi""" "a\b\\" """)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(batch_command_line(c.batch_file, c.arguments), c.line);
    }
}

TEST(CommandLine, AProgramTakesItsArgumentsAsTheRuntimeSplitsThem) {
    const std::vector<std::wstring> arguments = {L"plain",  L"two words", L"say \"hi\"",
                                                 L"a\\b\\", L"100%",      L""};
    // "plain", "a\b\" and "100%" need no quotes and pass unchanged. Spaces force quotes, an inner
    // quote gets a backslash, and the empty argument becomes "".
    EXPECT_EQ(program_command_line(LR"(C:\Program Files\Git\cmd\git.exe)", arguments),
              LR"("C:\Program Files\Git\cmd\git.exe" plain "two words" "say \"hi\"" a\b\ 100% "")");
}

} // namespace
} // namespace wrenfold::platform
