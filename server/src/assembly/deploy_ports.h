// Forwards to the metadata deploy ports under their old header name (a benchmark and a test use
// it).
#pragma once
#include "assembly/metadata_deploy_ports.h"
