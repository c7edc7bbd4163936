// The composition root: what "initialize" builds once per process. It locates `sf`, creates the
// CLI gateway over the result cache made at start-up, wraps every outside capability in a port of
// the application object and hands back the `AppAssembly`. Only the Revenue Cloud records, the
// org preparation for them and the permission transfer keep the application's failing defaults.
#pragma once

#include <memory>
#include <string>

#include "dispatch/app_assembly.h"
#include "domain/user_data_dir.h"

namespace wrenfold {

// What the assembly reads of the process environment; tests pass their own.
struct AssemblyEnvironment {
    EnvironmentSource environment; // HOME, PATH, XDG_DATA_HOME, APPDATA as the rules ask
    // Whether a candidate `sf` file may be started (see `locate_sf_cli`).
    std::function<bool(const std::filesystem::path&)> sf_probe;
};
AssemblyEnvironment process_assembly_environment();

// Never fails: a missing data folder remembers nothing, and a missing `sf` shows at the first
// CLI call as a Prerequisite failure.
AppAssembly build_app_assembly(const std::string& workspace_root,
                               std::shared_ptr<ProgressReporter> progress,
                               std::shared_ptr<SessionLogger> session_logger,
                               std::shared_ptr<CliResultCache> cli_cache,
                               const AssemblyEnvironment& environment);

// The factory `main` hands to the server: one result cache for every assembly it makes.
AppFactory make_app_factory(std::shared_ptr<CliResultCache> cli_cache);

} // namespace wrenfold
