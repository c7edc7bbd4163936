// Deploy answers shaped as the real `sf project deploy start|report|quick --json` prints them
// (member order and the members the CLI adds), for tests that script the fake `sf`.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace wrenfold::testing {

// The DeployResult object of a finished job. `failures` and `successes` are the component rows;
// the CLI always gives both as arrays and fills runTestResult with empty arrays.
inline nlohmann::ordered_json
sf_deploy_result(bool success, nlohmann::ordered_json failures = nlohmann::ordered_json::array(),
                 nlohmann::ordered_json successes = nlohmann::ordered_json::array(),
                 std::string id = "0Af5g00000ABCDEFGH") {
    using Json = nlohmann::ordered_json;
    const auto empty = Json::array();
    Json run_test_result = {{"codeCoverage", empty},
                            {"codeCoverageWarnings", empty},
                            {"failures", empty},
                            {"flowCoverage", empty},
                            {"flowCoverageWarnings", empty},
                            {"numFailures", 0},
                            {"numTestsRun", 0},
                            {"successes", empty},
                            {"totalTime", 0}};
    return Json{{"checkOnly", false},
                {"completedDate", "2026-12-12T10:00:05.000Z"},
                {"createdBy", "005000000000001AAA"},
                {"createdByName", "Fake User"},
                {"createdDate", "2026-12-12T10:00:00.000Z"},
                {"details",
                 {{"componentFailures", std::move(failures)},
                  {"componentSuccesses", std::move(successes)},
                  {"runTestResult", std::move(run_test_result)}}},
                {"done", true},
                {"id", std::move(id)},
                {"ignoreWarnings", false},
                {"lastModifiedDate", "2026-12-12T10:00:05.000Z"},
                {"numberComponentErrors", 0},
                {"numberComponentsDeployed", success ? 1 : 0},
                {"numberComponentsTotal", 1},
                {"numberTestErrors", 0},
                {"numberTestsCompleted", 0},
                {"numberTestsTotal", 0},
                {"rollbackOnError", true},
                {"runTestsEnabled", false},
                {"startDate", "2026-12-12T10:00:01.000Z"},
                {"status", success ? "Succeeded" : "Failed"},
                {"success", success},
                {"files", Json::array()},
                {"zipSize", 811},
                {"zipFileCount", 4},
                {"deployUrl", "http://127.0.0.1:18080//lightning/setup/DeployStatus/page"}};
}

// A component failure row as the Metadata API reports it.
inline nlohmann::ordered_json sf_component_failure(std::string type, std::string full_name,
                                                   std::string file_name, std::string problem) {
    return nlohmann::ordered_json{{"changed", false},
                                  {"columnNumber", 5},
                                  {"componentType", std::move(type)},
                                  {"created", false},
                                  {"createdDate", "2026-12-12T10:00:04.000Z"},
                                  {"deleted", false},
                                  {"fileName", std::move(file_name)},
                                  {"fullName", std::move(full_name)},
                                  {"lineNumber", 2},
                                  {"problem", std::move(problem)},
                                  {"problemType", "Error"},
                                  {"success", false}};
}

// `{"status": status, "result": result, "warnings": []}`: a failed start has status 1 (and exit
// code 1), everything else status 0.
inline nlohmann::ordered_json sf_deploy_envelope(nlohmann::ordered_json result, int status) {
    return nlohmann::ordered_json{{"status", status},
                                  {"result", std::move(result)},
                                  {"warnings", nlohmann::ordered_json::array()}};
}

} // namespace wrenfold::testing
