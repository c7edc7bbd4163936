// Kept for the tests that still include this name; the git test helpers live with the test
// support code.
#pragma once

#include "support/git_repository.h"
