// Cancellation of one workflow operation: the token is set when its operation is cancelled,
// superseded or closed, and the checks made over it are what operation bodies hand to their
// outside calls. Bodies read the flag without the workflow lock.
#pragma once

#include <atomic>
#include <memory>

#include "model/cancel_check.h"

namespace wrenfold {

class CancelToken {
public:
    void set() { flag_.store(true); }
    bool is_set() const { return flag_.load(); }

private:
    std::atomic<bool> flag_{false};
};

// The check of a current operation: its token first, then the host's further check, if any.
class OperationCancelCheck final : public CancelCheck {
public:
    OperationCancelCheck(std::shared_ptr<const CancelToken> token,
                         std::shared_ptr<const CancelCheck> further)
        : token_(std::move(token)), further_(std::move(further)) {}

    bool is_cancelled() const override {
        return token_->is_set() || (further_ && further_->is_cancelled());
    }

private:
    std::shared_ptr<const CancelToken> token_;
    std::shared_ptr<const CancelCheck> further_;
};

// Handed to a stale or closed operation, which must not reach the outside any more.
class AlwaysCancelled final : public CancelCheck {
public:
    bool is_cancelled() const override { return true; }
};

} // namespace wrenfold
