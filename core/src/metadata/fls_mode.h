// How field-level security travels with a deployment. The mode is part of the permission model's
// vocabulary; this header is kept for the code that needs only the mode.
#pragma once

#include "model/permission_types.h"
