// What the selection screen says about an org preparation report: whether it still calls for
// work and the one-line summary. Used by the state encoding of the selection screen.
#pragma once

#include <string>
#include <vector>

#include "data/org_preparation_report.h"

namespace wrenfold {

// Objects with at least one record awaiting a key on `side`, in row order.
std::vector<std::string> collect_awaiting_key_objects(const OrgPreparationReport& report,
                                                      PreparationSide side);

bool preparation_has_work(const OrgPreparationReport& report);

// The counts of fields and records to handle ("... created, ... keyed." once applied), or why
// there is nothing to do.
std::string preparation_summary_text(const OrgPreparationReport& report, bool applied);

} // namespace wrenfold
