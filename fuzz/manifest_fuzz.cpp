// Fuzzes package.xml reading: every input ends with a manifest or a parse error, never an abort
// or a hang. A parsed manifest is converted; the selection written out again must read back
// without a parse error or a warning.
#include "metadata/package_manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto parsed = wrenfold::parse_manifest(input);
    if (!parsed) {
        require(parsed.error().kind() == wrenfold::ManifestError::Kind::Parse);
        return 0;
    }
    for (const auto& section : parsed->sections) {
        require(!section.name.empty());
        for (const auto& member : section.members) {
            require(!member.empty());
        }
    }
    const wrenfold::ManifestSelection converted = wrenfold::manifest_to_selection(*parsed);
    const auto written = wrenfold::write_package_manifest("65.0", converted.selection);
    if (!written) {
        return 0; // a name XML cannot carry: refused, never written
    }
    auto again = wrenfold::parse_manifest(*written);
    require(again.has_value());
    require(wrenfold::manifest_to_selection(*again).warnings.empty());
    return 0;
}
