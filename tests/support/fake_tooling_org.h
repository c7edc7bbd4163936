// An org as the dependency discovery sees it through the CLI, kept in memory: objects, custom
// fields, metadata listings and dependency rows, answered for the five Tooling API queries and
// the metadata listing by reading the query's IN list. `CountingRunner` stands in for the
// process runner, answers through such an org (or any handler) and counts and logs the calls.
// Unit tests and the benchmark of the discovery use them; integration tests use the fake `sf`.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/process_runner.h"

namespace wrenfold::testing {

using OrgJson = nlohmann::ordered_json;

struct FakeToolingOrg {
    struct Field {
        std::string id;
        std::string developer_name;
        std::string table; // TableEnumOrId: an object id, or a standard object's name
        std::optional<std::string> namespace_prefix;
    };
    std::map<std::string, std::string> objects; // QualifiedApiName -> DurableId
    std::vector<Field> fields;
    // Metadata API type name -> (fullName, id) entries.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> listings;
    // MetadataComponentId (15 characters) -> dependency records.
    std::map<std::string, std::vector<OrgJson>> dependencies;
    // When set and it gives an answer for a command line, that answer is used instead.
    std::function<std::optional<OrgJson>(std::span<const std::string>)> override_answer;

    // The quoted values of "IN (...)".
    static std::vector<std::string> in_values(std::string_view query) {
        std::vector<std::string> values;
        const auto open = query.find("IN (");
        if (open == std::string_view::npos) {
            return values;
        }
        std::string_view rest = query.substr(open + 4);
        rest = rest.substr(0, rest.rfind(')'));
        while (!rest.empty()) {
            const auto start = rest.find('\'');
            if (start == std::string_view::npos) {
                break;
            }
            const auto end = rest.find('\'', start + 1);
            values.emplace_back(rest.substr(start + 1, end - start - 1));
            rest = rest.substr(end + 1);
        }
        return values;
    }

    static OrgJson query_answer(OrgJson records) {
        const auto size = records.size();
        return OrgJson{
            {"status", 0},
            {"result", {{"records", std::move(records)}, {"totalSize", size}, {"done", true}}},
            {"warnings", OrgJson::array()}};
    }

    OrgJson field_record(const Field& field) const {
        return OrgJson{{"attributes", {{"type", "CustomField"}}},
                       {"Id", field.id},
                       {"DeveloperName", field.developer_name},
                       {"TableEnumOrId", field.table},
                       {"NamespacePrefix", field.namespace_prefix ? OrgJson(*field.namespace_prefix)
                                                                  : OrgJson(nullptr)}};
    }

    // The envelope `sf` would print for the arguments (after the program, "--json" included).
    OrgJson answer(std::span<const std::string> args) const {
        if (override_answer) {
            if (auto answer = override_answer(args)) {
                return *answer;
            }
        }
        return answer_without_override(args);
    }

    OrgJson answer_without_override(std::span<const std::string> args) const {
        if (args.size() >= 5 && args[0] == "org" && args[1] == "list" && args[2] == "metadata") {
            OrgJson entries = OrgJson::array();
            if (const auto listed = listings.find(args[4]); listed != listings.end()) {
                for (const auto& [full_name, id] : listed->second) {
                    entries.push_back({{"fullName", full_name}, {"id", id}, {"type", args[4]}});
                }
            }
            return OrgJson{{"status", 0}, {"result", entries}, {"warnings", OrgJson::array()}};
        }
        const std::string& query = args.size() > 3 ? args[3] : std::string();
        const std::vector<std::string> values = in_values(query);
        const std::set<std::string> wanted(values.begin(), values.end());
        OrgJson records = OrgJson::array();
        if (query.find("FROM EntityDefinition WHERE QualifiedApiName") != std::string::npos) {
            for (const auto& [name, id] : objects) {
                if (wanted.contains(name)) {
                    records.push_back({{"DurableId", id}, {"QualifiedApiName", name}});
                }
            }
        } else if (query.find("FROM EntityDefinition WHERE DurableId") != std::string::npos) {
            for (const auto& [name, id] : objects) {
                if (wanted.contains(id.substr(0, 15))) {
                    records.push_back({{"DurableId", id}, {"QualifiedApiName", name}});
                }
            }
        } else if (query.find("WHERE TableEnumOrId IN") != std::string::npos) {
            for (const Field& field : fields) {
                if (wanted.contains(field.table) || wanted.contains(field.table.substr(0, 15))) {
                    records.push_back(field_record(field));
                }
            }
        } else if (query.find("FROM CustomField WHERE Id IN") != std::string::npos) {
            for (const Field& field : fields) {
                if (wanted.contains(field.id.substr(0, 15))) {
                    records.push_back(field_record(field));
                }
            }
        } else if (query.find("FROM MetadataComponentDependency") != std::string::npos) {
            for (const std::string& id : values) {
                if (const auto rows = dependencies.find(id); rows != dependencies.end()) {
                    for (const OrgJson& row : rows->second) {
                        records.push_back(row);
                    }
                }
            }
        } else {
            return OrgJson{{"status", 1}, {"name", "UnknownQuery"}, {"message", "no such query"}};
        }
        return query_answer(std::move(records));
    }
};

// A dependency record as the Tooling API gives it.
inline OrgJson dependency_record(std::string component_id, std::string referenced_id,
                                 std::string referenced_type, std::string referenced_name,
                                 std::optional<std::string> referenced_namespace = std::nullopt) {
    return OrgJson{{"MetadataComponentId", std::move(component_id)},
                   {"MetadataComponentType", "ApexClass"},
                   {"MetadataComponentName", "Requiring"},
                   {"RefMetadataComponentId", std::move(referenced_id)},
                   {"RefMetadataComponentType", std::move(referenced_type)},
                   {"RefMetadataComponentName", std::move(referenced_name)},
                   {"RefMetadataComponentNamespace",
                    referenced_namespace ? OrgJson(*referenced_namespace) : OrgJson(nullptr)}};
}

// A process runner that answers in-process: counts calls, keeps their arguments (after the
// program) and the most that ran at once.
class CountingRunner final : public CommandRunner {
public:
    using Handler =
        std::function<ProcessResult(std::span<const std::string> args, const CancelCheck&)>;

    explicit CountingRunner(Handler handler) : handler_(std::move(handler)) {}
    // Answers every command line from the org, exit code 0 and the envelope as printed.
    explicit CountingRunner(const FakeToolingOrg& org)
        : handler_([&org](std::span<const std::string> args, const CancelCheck&) -> ProcessResult {
              return ProcessOutput{org.answer(args).dump(2) + "\n", "", 0, false};
          }) {}

    ProcessResult run_with_environment(std::span<const std::string> command,
                                       const std::optional<std::filesystem::path>&,
                                       std::chrono::nanoseconds, const CancelCheck& cancel,
                                       std::span<const EnvironmentPair>) const override {
        const std::span<const std::string> args = command.subspan(1);
        {
            std::lock_guard lock(mutex_);
            calls_.emplace_back(args.begin(), args.end());
        }
        const int running = ++running_ + 0;
        int seen = most_at_once_.load();
        while (running > seen && !most_at_once_.compare_exchange_weak(seen, running)) {
        }
        struct Leave {
            std::atomic<int>& running;
            ~Leave() { --running; }
        } leave{running_};
        return handler_(args, cancel);
    }

    std::size_t call_count() const {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    std::vector<std::vector<std::string>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int most_at_once() const { return most_at_once_.load(); }

private:
    Handler handler_;
    mutable std::mutex mutex_;
    mutable std::vector<std::vector<std::string>> calls_;
    mutable std::atomic<int> running_{0};
    mutable std::atomic<int> most_at_once_{0};
};

} // namespace wrenfold::testing
