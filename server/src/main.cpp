// Process entry: hands standard input and output to the JSON-RPC server and ends with status 0
// once the server has stopped in order.
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "assembly/assembly.h"
#include "dispatch/serve_loop.h"
#include "platform/process.h"
#include "platform/standard_streams.h"
#include "protocol/byte_stream.h"

int main() {
    using namespace wrenfold;
    // First, before any thread starts: every thread inherits the blocked termination signals.
    platform::end_child_groups_on_termination_signals();
    platform::ignore_broken_pipe_signal();
    StandardInput standard_input;
    BufferedReader input(standard_input, 8192);
    StandardOutput output;
    // One result cache for the life of the process, shared by every assembly the factory makes.
    auto cli_cache = new_cli_result_cache();
    AppFactory app_factory = make_app_factory(std::move(cli_cache));
    int status = 0;
    try {
        run_server(input, output, std::move(app_factory));
    } catch (const std::exception& error) {
        platform::write_standard_error(
            fmt::format("wrenfold: could not start the server: {}\n", error.what()));
        status = 1;
    }
    // The stop has ended every operation, but a child may outlive its runner (one stuck past its
    // forced kill, a run left on a thread that was not joined); none outlives the server. What
    // git's hooks left running after git ended is the user's and no longer among them. An end by
    // a signal ends the children the same way; on Windows, one by TerminateProcess ends them with
    // the handles of their jobs.
    platform::end_child_groups();
    return status;
}
