/*
 * Turns a port failure into the text a failed row shows, and records each row's failure once,
 * keyed by the row.
 */
#include "app/deploy/preparation_record.h"

#include "app/deploy/package_preparation.h"
#include "domain/unicode_text.h"

namespace wrenfold {

std::string preparation_failure_detail(const App& app, const AppError& error) {
    if (error.messages.empty() || is_blank(error.messages.front())) {
        return std::string(kUnexpectedFailureText);
    }
    std::string detail = sanitized_first_message(app, error);
    // A first message that is not blank can still sanitise to blank, so the fallback is checked a
    // second time.
    if (is_blank(detail)) {
        return std::string(kUnexpectedFailureText);
    }
    return detail;
}

void fail_prepared_row(PreparationRecord& record, const ComparisonRow& row, std::string message) {
    // For a key that has already failed, insert reports false, so the first message is kept and no
    // second row is added.
    if (record.failed.insert(row.key()).second) {
        record.results.push_back(
            make_outcome(row.key(), std::move(message), row.change, OutcomeStatus::Failed));
    }
}

} // namespace wrenfold
