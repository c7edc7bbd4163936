#include "data/bundles/target_health_fix.h"

#include <algorithm>
#include <numeric>
#include <span>

#include <fmt/format.h>

namespace wrenfold {
namespace {

constexpr std::string_view kUnexpectedDeleteBody =
    "the target answered the delete request with an unexpected body";
constexpr std::string_view kRefusedWithoutReason =
    "the target refused the record without naming a reason";

std::uint64_t deleted_so_far(const TargetHealthFixOutcome& outcome) {
    return std::accumulate(outcome.deleted.begin(), outcome.deleted.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const auto& entry) { return sum + entry.second; });
}

void refuse_all(TargetHealthFixOutcome& outcome, std::span<const std::string> ids,
                std::string_view text) {
    for (const std::string& id : ids) {
        outcome.refusals.insert_or_assign(id, std::string(text));
    }
}

std::string refusal_text(const RecordSaveOutcome& saved) {
    if (saved.errors.empty()) {
        return std::string(kRefusedWithoutReason);
    }
    return fmt::format("{}: {}", saved.errors.front().status_code, saved.errors.front().message);
}

} // namespace

std::expected<TargetHealthFixOutcome, FixCancelled>
fix_target_health(const RecordGateway& gateway, const TargetHealthFixRequest& request,
                  const PortProgressCallback& progress, const CancelCheck& cancel) {
    std::uint64_t total = 0;
    for (const auto& [object, ids] : request.record_ids_by_object) {
        total += ids.size();
    }
    TargetHealthFixOutcome outcome;
    for (const auto& [object, ids] : request.record_ids_by_object) {
        progress(object);
        const std::span<const std::string> all(ids);
        for (std::size_t start = 0; start < all.size(); start += kDeleteChunkSize) {
            const auto chunk = all.subspan(start, std::min(kDeleteChunkSize, all.size() - start));
            if (cancel.is_cancelled()) {
                return std::unexpected(FixCancelled{deleted_so_far(outcome), total, 0});
            }
            auto answer = gateway.delete_records(request.target_username, chunk, cancel);
            if (!answer && answer.error().is_cancelled()) {
                return std::unexpected(FixCancelled{deleted_so_far(outcome), total, chunk.size()});
            }
            // An answer that arrived without one outcome per Id leaves this chunk unknown; the
            // next chunk is still worth sending.
            const bool unusable =
                answer ? answer->size() != chunk.size()
                       : answer.error().kind == RecordGatewayError::Kind::UnexpectedBody;
            if (unusable) {
                refuse_all(outcome, chunk, kUnexpectedDeleteBody);
                continue;
            }
            if (!answer) {
                refuse_all(outcome, all.subspan(start), answer.error().text);
                break;
            }
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                const RecordSaveOutcome& saved = (*answer)[i];
                if (saved.success) {
                    ++outcome.deleted[object];
                } else {
                    outcome.refusals.insert_or_assign(chunk[i], refusal_text(saved));
                }
            }
        }
    }
    return outcome;
}

} // namespace wrenfold
