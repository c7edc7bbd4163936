// Kept for the tests that still include this name; the scratch folder lives with the test
// support code.
#pragma once

#include "support/scratch_folder.h"
