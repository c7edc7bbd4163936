// Reading a request's parameters as the message handler does it, in place over the frame's
// text, against parsing the whole frame into a tree first and reading from that: a selection of
// many short names, the shape of request whose tree costs most for its size.
#include <benchmark/benchmark.h>

#include <string>

#include "dispatch/request_params.h"
#include "protocol/json_codec.h"
#include "protocol/json_text.h"
#include "protocol/json_view.h"

namespace wrenfold {
namespace {

// A "workflow/compare" request of about `bytes` bytes whose selection repeats a few thousand
// names.
std::string compare_request_of(std::size_t bytes) {
    std::string body =
        R"({"jsonrpc":"2.0","id":2,"method":"workflow/compare","params":{"currentSelection":[)";
    for (int i = 0; body.size() < bytes; ++i) {
        body += i == 0 ? "\"" : ",\"";
        body += "Account.Field_" + std::to_string(i % 4096) + "__c\"";
    }
    body += R"(],"layoutMode":"whole"}})";
    return body;
}

void BM_ReadSelectionInPlace(benchmark::State& state) {
    const std::string body = compare_request_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (!is_json_text(body)) {
            state.SkipWithError("the request is not JSON");
            break;
        }
        const auto params = json_member(json_text_value(body), "params");
        auto selection = read_current_selection(JsonView::of_text(*params));
        benchmark::DoNotOptimize(selection);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadSelectionInPlace)->Arg(1 << 20)->Arg(16 << 20);

void BM_ReadSelectionFromTree(benchmark::State& state) {
    const std::string body = compare_request_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const auto message = parse_json_text(body);
        auto selection = read_current_selection(message->at("params"));
        benchmark::DoNotOptimize(selection);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadSelectionFromTree)->Arg(1 << 20)->Arg(16 << 20);

} // namespace
} // namespace wrenfold
