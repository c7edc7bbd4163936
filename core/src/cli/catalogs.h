// What the CLI catalogues list, as the rest of the system keeps it: the orgs the local Salesforce
// CLI is authenticated to, and the components listed on a side. The workflow holds both and
// shows them on the selection screens. The listing types live with the readers that make them;
// `OrgSummary` is shared vocabulary (model/).
#pragma once

#include "cli/metadata_listing.h"
#include "cli/org_catalogue.h"
