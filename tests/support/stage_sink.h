// A progress sink for tests of port adapters: keeps each published stage as
// "{stage}" or "{stage}:{subject}", in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "model/progress.h"

namespace wrenfold::testing {

class StageSink final : public ProgressSink {
public:
    void publish(ProgressEvent event) override {
        std::lock_guard lock(mutex_);
        stages.push_back(std::string(progress_stage_name(event.stage)) +
                         (event.detail ? ":" + *event.detail : ""));
    }
    std::mutex mutex_;
    std::vector<std::string> stages;
};

} // namespace wrenfold::testing
