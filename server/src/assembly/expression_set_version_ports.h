// Forwards to the record ports until every includer names the new header.
#pragma once

#include "assembly/record_ports.h"
