// Forwards to the git repository ports until every includer names the new header.
#pragma once

#include "assembly/git_repository_ports.h"
