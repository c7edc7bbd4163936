// The local project readers of single-file and container types over generated projects (up to
// 5,000 approval process documents, and one custom labels file of up to 20,000 labels), beside
// libxml2 reading and parsing the same files in the same run. The sizes step by two so that the
// times show whether the reading stays linear.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libxml/parser.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "metadata/project_documents.h"
#include "metadata_types/metadata_type.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// The XML declaration written at the top of every generated file.
constexpr std::string_view kOpen = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// One generated package folder per kind and size, made on first use and kept for the run.
class GeneratedProject {
public:
    // Both accessors go through the one static instance, so a folder made for one benchmark is
    // reused by another asking for the same kind and count.
    static const fs::path& single_files(int count) { return instance().make(count, false); }
    static const fs::path& labels(int count) { return instance().make(count, true); }

private:
    static GeneratedProject& instance() {
        static GeneratedProject project;
        return project;
    }
    // The key joins kind and count, e.g. "labels-5000" or "files-1250"; a repeated key returns the
    // stored folder without writing anything.
    const fs::path& make(int count, bool labels) {
        const std::string key = fmt::format("{}-{}", labels ? "labels" : "files", count);
        auto found = folders_.find(key);
        if (found != folders_.end()) {
            return found->second;
        }
        // Every folder lives under the scratch folder this instance owns for the whole run.
        const fs::path folder = scratch_.path() / key;
        if (labels) {
            fs::create_directories(folder / "labels");
            // The labels kind writes one container file holding count labels, each with five child
            // elements and an escaped ampersand in its value.
            std::ofstream out(folder / "labels/CustomLabels.labels-meta.xml", std::ios::binary);
            out << kOpen << "<CustomLabels xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n";
            for (int i = 0; i < count; ++i) {
                out << fmt::format("    <labels>\n        <fullName>Label_{}</fullName>\n"
                                   "        <language>en_US</language>\n"
                                   "        <protected>false</protected>\n"
                                   "        <shortDescription>Label {}</shortDescription>\n"
                                   "        <value>Text of label {} &amp; more</value>\n"
                                   "    </labels>\n",
                                   i, i, i);
            }
            out << "</CustomLabels>\n";
        } else {
            fs::create_directories(folder / "approvalProcesses");
            // The single-file kind writes count files, each with ten approval steps, so each file
            // has the same shape and the total bytes grow in step with count.
            for (int i = 0; i < count; ++i) {
                std::ofstream out(folder / fmt::format("approvalProcesses/Case.Step_{}"
                                                       ".approvalProcess-meta.xml",
                                                       i),
                                  std::ios::binary);
                out << kOpen
                    << "<ApprovalProcess xmlns=\"http://soap.sforce.com/2006/04/metadata\">\n"
                    << fmt::format("    <active>true</active>\n    <label>Step {}</label>\n", i);
                for (int step = 0; step < 10; ++step) {
                    out << fmt::format("    <approvalStep>\n        <name>S{}</name>\n"
                                       "        <label>Step &amp; {}</label>\n"
                                       "    </approvalStep>\n",
                                       step, step);
                }
                out << "</ApprovalProcess>\n";
            }
        }
        // The returned reference points into the map; std::map nodes don't move on later
        // insertions, so the reference stays valid for the run.
        return folders_.emplace(key, folder).first->second;
    }

    wrenfold::platform::ScratchFolder scratch_;
    std::map<std::string, fs::path> folders_;
};

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// libxml2 parses one text into a tree and frees it; false when it cannot.
bool libxml2_parse(const std::string& text) {
    // XML_PARSE_NONET stops network fetches and XML_PARSE_NOBLANKS drops whitespace-only text
    // nodes; the name "x.xml" only labels messages.
    xmlDocPtr document = xmlReadMemory(text.data(), static_cast<int>(text.size()), "x.xml", nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (document == nullptr) {
        return false;
    }
    xmlFreeDoc(document);
    return true;
}

void BM_ReadSingleFileDocuments(benchmark::State& state) {
    // The folder is made on the first call for this count, before the timed loop.
    const fs::path& folder = GeneratedProject::single_files(static_cast<int>(state.range(0)));
    const wrenfold::MetadataType type = *wrenfold::find_generic_type("ApprovalProcess");
    for (auto _ : state) {
        auto documents = wrenfold::read_project_documents_of_type(type, folder);
        // The reader must return exactly one document per generated file; any other count ends the
        // run with an error.
        if (!documents || documents->size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(documents);
    }
    // Together with Complexity(oN), the library fits the times at 1250, 2500 and 5000 to a linear
    // curve.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadSingleFileDocuments)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The same files listed, read and parsed by libxml2.
void BM_Libxml2SingleFiles(benchmark::State& state) {
    const fs::path& folder = GeneratedProject::single_files(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::size_t parsed = 0;
        // Listing and reading the directory fall inside the timing, as they do for the project
        // reader, so the two measure the same steps.
        for (const auto& entry : fs::directory_iterator(folder / "approvalProcesses")) {
            // Each file that libxml2 parses adds one, and the total must equal the generated
            // count.
            parsed += libxml2_parse(read_whole(entry.path())) ? 1 : 0;
        }
        if (parsed != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("libxml2 failed");
            break;
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Libxml2SingleFiles)
    ->Arg(1250)
    ->Arg(2500)
    ->Arg(5000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_ReadCustomLabels(benchmark::State& state) {
    const fs::path& folder = GeneratedProject::labels(static_cast<int>(state.range(0)));
    // CustomLabel documents come from a single labels file, so the expected count is the number of
    // labels, not of files.
    const wrenfold::MetadataType type = *wrenfold::find_generic_type("CustomLabel");
    for (auto _ : state) {
        auto documents = wrenfold::read_project_documents_of_type(type, folder);
        if (!documents || documents->size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(documents);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadCustomLabels)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_Libxml2CustomLabels(benchmark::State& state) {
    const fs::path& folder = GeneratedProject::labels(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // One file is read and parsed whole each iteration; the time grows with the label count
        // inside it.
        if (!libxml2_parse(read_whole(folder / "labels/CustomLabels.labels-meta.xml"))) {
            state.SkipWithError("libxml2 failed");
            break;
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Libxml2CustomLabels)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace
