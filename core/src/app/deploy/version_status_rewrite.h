// The deploy's decision on expression set definition versions that arrive Active while the target
// already runs another version of the same definition as active: such a version travels Inactive
// and is activated only after the deploy. The deploy operation runs it before the package goes.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "app/comparison/comparison_session.h"
#include "app/deploy/deploy_messages.h"
#include "model/cancel_check.h"
#include "model/deploy_mode.h"
#include "model/deploy_outcome.h"

namespace wrenfold {

// One version sent Inactive in place of Active.
struct RewrittenVersion {
    ComponentKey key;
    std::string definition;     // the expression set definition it belongs to
    std::string version;        // the row's API name
    std::string active_version; // the version the target ran as active when this was decided

    friend bool operator==(const RewrittenVersion&, const RewrittenVersion&) = default;
};

struct VersionStatusRewrite {
    std::vector<ComponentOutcomeRow> failures; // all FAILED, row order
    std::vector<RewrittenVersion> rewritten;   // row order
    NotesByKey notes;                          // at most one per row

    friend bool operator==(const VersionStatusRewrite&, const VersionStatusRewrite&) = default;
};

// Only in BEST_EFFORT against an org target that may take it (not production, or production with
// the comparison's permission; an undetermined class skips). Each definition's versions are
// listed at most once. A version row whose document cannot be read fails and leaves `rows`; a
// rewritten row carries its new text. Fails only with a cancellation, after which `rows` may hold
// rewritten texts and the deploy is abandoned.
AppResult<VersionStatusRewrite> rewrite_version_statuses(const App& app,
                                                         const ComparisonSession& comparison,
                                                         std::vector<ComparisonRow>& rows,
                                                         DeployMode mode,
                                                         const CancelCheck& cancel);

} // namespace wrenfold
