// The components of one metadata type that a git repository side holds, found from the paths of
// its package directories (and, for container types, the children of its container files), as
// the type picker lists them. The git component listing port calls it.
#pragma once

#include <set>
#include <span>
#include <string>
#include <vector>

#include "cli/metadata_listing.h"
#include "git/repository_commands.h"
#include "git/source_locations.h"
#include "metadata_types/metadata_type.h"

namespace wrenfold::git {

// A type's files are found as the source index finds them: below a folder-keeping type's folder,
// or by their suffix anywhere below a package directory. One git run for all package directories
// (the file listing), plus, at a ref, one batch that reads every container file. A listing or read
// failure ends it; a container file that cannot be read as a container of the type's root is
// passed over. Names are deduplicated across directories and copies, in byte order; each entry
// shows its API name and is plain. A file of the type whose name is not valid UTF-8 is not
// listed; a warning names it, once.
GitResult<ComponentListing>
list_repository_components(const RepositorySource& source,
                           std::span<const std::string> package_directories, MetadataType type);

// The same from the side's file index, already read: no file listing of its own. `source` must
// be the one the index was read from (container files are read from it).
GitResult<ComponentListing> list_repository_components(const RepositorySource& source,
                                                       const SourceIndex& index, MetadataType type);

// The names the type's object filter accepts and that are not namespaced, as listing entries.
// Types listed through the object catalogue have no namespace test of their own.
std::vector<ComponentSummary> collect_listing_entries(const std::set<std::string>& names,
                                                      MetadataType type);

} // namespace wrenfold::git
