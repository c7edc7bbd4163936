// Test-only process entry: the same server and assembly as `wrenfold`, except that the
// application service answers from the script named by WRENFOLD_SCRIPT and logs its calls to
// WRENFOLD_SCRIPT_LOG (default: the script's path with ".calls.jsonl" appended).
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "assembly/assembly.h"
#include "dispatch/serve_loop.h"
#include "domain/environment_variables.h"
#include "platform/standard_streams.h"
#include "protocol/byte_stream.h"
#include "scripted_service/scripted_app_service.h"

// Exit codes: 2 when no script is named, 1 when starting the server throws, and 0 once run_server
// returns.
int main() {
    using namespace wrenfold;
    const auto script = read_env_var("WRENFOLD_SCRIPT");
    // An empty value is refused like a missing one, because the default log path is built from it.
    if (!script || script->empty()) {
        platform::write_standard_error("wrenfold_scripted: WRENFOLD_SCRIPT must name a script\n");
        return 2;
    }
    // For example, WRENFOLD_SCRIPT=/tmp/s.json with no WRENFOLD_SCRIPT_LOG writes its call log to
    // /tmp/s.json.calls.jsonl.
    const std::string call_log =
        read_env_var("WRENFOLD_SCRIPT_LOG").value_or(*script + ".calls.jsonl");

    platform::ignore_broken_pipe_signal();
    StandardInput standard_input;
    BufferedReader input(standard_input, 8192);
    StandardOutput output;
    auto cli_cache = new_cli_result_cache();
    AppFactory real_factory = make_app_factory(std::move(cli_cache));
    // Each workspace first gets the full real assembly. Only its app service is then wrapped, and
    // the scripted service keeps the real one for the calls the script does not answer. The script
    // and log paths are captured by value, so each assembly gets its own copy.
    AppFactory app_factory = [real_factory, script = *script,
                              call_log](const std::string& workspace_root,
                                        std::shared_ptr<ProgressReporter> progress,
                                        std::shared_ptr<SessionLogger> session_logger) {
        AppAssembly assembly =
            real_factory(workspace_root, std::move(progress), std::move(session_logger));
        assembly.app_service = std::make_shared<testing::ScriptedAppService>(
            std::move(assembly.app_service), script, call_log);
        return assembly;
    };
    // Only errors thrown out of run_server are caught here. Errors in reading the environment
    // happen before this block.
    try {
        run_server(input, output, std::move(app_factory));
    } catch (const std::exception& error) {
        platform::write_standard_error(
            fmt::format("wrenfold_scripted: could not start the server: {}\n", error.what()));
        return 1;
    }
    return 0;
}
