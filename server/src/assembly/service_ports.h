// Forwards to the retrieval ports, where the dependency query port now lives (a test uses it).
#pragma once
#include "assembly/retrieval_ports.h"
