// A test-only probe of the in-process ".forceignore" matcher: reads {"text", "paths"} (each as hex
// of its bytes, so that names which are no UTF-8 pass through JSON) on its standard input and
// prints, as JSON, each path's verdict and the lines the matcher could not compile. The
// end-to-end tests hold it against the library the Salesforce CLI uses.
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "git/ignore_rules.h"

namespace {

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

} // namespace

int main() {
    const std::string input{std::istreambuf_iterator<char>(std::cin),
                            std::istreambuf_iterator<char>()};
    const auto request = nlohmann::json::parse(input);
    nlohmann::json answers = nlohmann::json::array();
    for (const auto& item : request) {
        const auto rules =
            wrenfold::git::IgnoreRules::compile(from_hex(item.at("text").get<std::string>()));
        nlohmann::json verdicts = nlohmann::json::array();
        for (const auto& path : item.at("paths")) {
            verdicts.push_back(rules.ignores(from_hex(path.get<std::string>())));
        }
        answers.push_back({{"ignored", verdicts}, {"uncompilable", rules.uncompilable()}});
    }
    std::cout << answers.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return 0;
}
