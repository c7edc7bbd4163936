// The writer thread's body: the only code that writes to the standard output. It frames the
// outgoing messages in queue order until every sender is gone and the queue is drained.
#pragma once

#include "protocol/byte_stream.h"
#include "protocol/outgoing_queue.h"

namespace wrenfold {

void run_writer(OutgoingReceiver receiver, ByteSink& output);

} // namespace wrenfold
