// The ".forceignore" of the benchmarks shaped as NPSP: ten lines of the kind NPSP's own file
// holds, shared by the project-sized benchmarks and the matcher's.
#pragma once

#include <string_view>

namespace wrenfold::bench {

inline constexpr std::string_view kNpspForceIgnore = "# the project's own\n"
                                                     "package.xml\n"
                                                     "**/jsconfig.json\n"
                                                     "**/.eslintrc.json\n"
                                                     "**/__tests__/**\n"
                                                     "**/*.dup\n"
                                                     "**/profiles/Admin.profile-meta.xml\n"
                                                     "force-app/main/default/classes/Scratch*\n"
                                                     "**/settings/**\n"
                                                     "**/.sfdx\n";

} // namespace wrenfold::bench
