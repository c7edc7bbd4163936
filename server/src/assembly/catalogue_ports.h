// Forwards to the org catalogue ports under their old header name (record_ports.h still uses it).
#pragma once
#include "assembly/org_catalogue_ports.h"
