// The server's whole life on the main thread: read a frame, handle it, queue the reply, until
// end of input, a frame error, a failed reply or "shutdown"; then the orderly stop, after which
// the writer thread drains everything queued.
#pragma once

#include "dispatch/server_life_state.h"
#include "protocol/byte_stream.h"

namespace wrenfold {

void run_server(BufferedReader& input, ByteSink& output, AppFactory app_factory);

} // namespace wrenfold
