// A session log sink that keeps its lines in memory. Tests of every subsystem that writes
// records use it to read back exactly what the file sink would have received.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/session_logger.h"

namespace wrenfold {

class MemoryLogSink final : public LogSink {
public:
    explicit MemoryLogSink(std::optional<std::filesystem::path> path = std::nullopt)
        : path_(std::move(path)) {}

    void write_line(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }

    std::optional<std::filesystem::path> path() const override { return path_; }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::optional<std::filesystem::path> path_;
};

} // namespace wrenfold
