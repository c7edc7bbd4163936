// Cancellation as seen by every outside call: asked before each call and polled while a child
// process runs. The workflow controller builds checks over operation cancel tokens.
#pragma once

namespace wrenfold {

class CancelCheck {
public:
    virtual ~CancelCheck() = default;
    virtual bool is_cancelled() const = 0;
};

// A check that never reports cancellation, for calls made outside any operation.
class NeverCancelled final : public CancelCheck {
public:
    bool is_cancelled() const override { return false; }
};

} // namespace wrenfold
