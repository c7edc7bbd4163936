// Process entry: hands standard input and output to the JSON-RPC server and ends with status 0
// once the server has stopped in order.
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "assembly/assembly.h"
#include "dispatch/serve_loop.h"
#include "platform/standard_streams.h"
#include "protocol/byte_stream.h"

int main() {
    using namespace wrenfold;
    platform::ignore_broken_pipe_signal();
    StandardInput standard_input;
    BufferedReader input(standard_input, 8192);
    StandardOutput output;
    // One result cache for the life of the process, shared by every assembly the factory makes.
    auto cli_cache = new_cli_result_cache();
    AppFactory app_factory = make_app_factory(std::move(cli_cache));
    try {
        run_server(input, output, std::move(app_factory));
    } catch (const std::exception& error) {
        platform::write_standard_error(
            fmt::format("wrenfold: could not start the server: {}\n", error.what()));
        return 1;
    }
    return 0;
}
