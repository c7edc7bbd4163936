#include "git/user_tree_files.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "deployment/component_batch.h"
#include "git/blob_id.h"
#include "git/git_folder_runs.h"
#include "platform/file_system.h"
#include "platform/system_path.h"

namespace wrenfold::git::detail {
namespace {

// The .gitattributes of each folder on the way to the file at `path`, as paths from the top: the
// nearest folder's first, the top one's last. A folder already in `folders_seen` ends the way (the
// folders above it came with it); each folder given joins it.
std::vector<std::string>
attributes_files_on_the_way(std::string_view path,
                            std::set<std::string, std::less<>>& folders_seen) {
    constexpr std::string_view kAttributes = ".gitattributes";
    std::vector<std::string> files;
    while (true) {
        const std::size_t slash = path.rfind('/');
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
        if (!folders_seen.emplace(path).second) {
            break;
        }
        files.push_back(path.empty() ? std::string(kAttributes)
                                     : fmt::format("{}/{}", path, kAttributes));
        if (path.empty()) {
            break;
        }
    }
    return files;
}

// The blobs git would stage for the deployed bytes of `files` at their paths, by path: as
// `update-index` stages a file of the work folder, with the clean filters, line-end conversion and
// working-tree encoding its attributes give. The bytes are written into `scratch` beside copies of
// the work folder's .gitattributes on their way, and hashed there (`hash-object`, which writes no
// object) as the work tree of the repository whose git folder is `git_folder`, so that its
// settings, filters and info/attributes apply. Unlike staging, the hash does not keep the CRLF of
// an entry that holds them where the conversion is automatic: such a file then counts as changed
// and is written, as any changed file is. A file that cannot be copied, or whose run git refuses (a
// required filter that fails), has no blob here.
GitResult<std::map<std::string, std::string>>
blobs_git_would_stage(const GitRunner& runner, const fs::path& folder, const fs::path& git_folder,
                      const fs::path& scratch, std::span<const PlannedFile* const> files) {
    std::map<std::string, std::string> blobs;
    if (files.empty()) {
        return blobs;
    }
    if (auto made = platform::create_folders(scratch); !made) {
        return std::unexpected(scratch_failure(made.error()));
    }
    std::set<std::string> hashed;
    std::set<std::string, std::less<>> folders_seen;
    for (const PlannedFile* file : files) {
        if (!write_component_files(scratch, scratch / platform::path_from_text(file->path),
                                   file->bytes, KeptFolderListings())) {
            continue;
        }
        hashed.insert(file->path);
        for (const std::string& attributes :
             attributes_files_on_the_way(file->path, folders_seen)) {
            if (auto text = platform::read_file_below(folder, attributes, kRepositoryFileLimit)) {
                (void)write_component_files(scratch, scratch / platform::path_from_text(attributes),
                                            *text, KeptFolderListings());
            }
        }
    }
    const EnvironmentPair environment[] = {
        {"GIT_DIR", platform::path_text(fs::absolute(git_folder))},
        {"GIT_WORK_TREE", platform::path_text(fs::absolute(scratch))}};
    auto ran = in_path_runs(
        {"hash-object"}, hashed, [&](std::vector<std::string> arguments) -> GitResult<void> {
            const auto first = std::ranges::find(arguments, "--") + 1;
            const std::vector<std::string> paths(first, arguments.end());
            auto run =
                run_in_folder(runner, scratch, std::move(arguments), NeverCancelled{}, environment);
            if (!run) {
                return std::unexpected(run_failure(run.error()));
            }
            const std::vector<std::string> ids = answer_lines(run->stdout_text);
            if (run->exit_code != 0 || ids.size() != paths.size()) {
                return {};
            }
            for (std::size_t i = 0; i < paths.size(); ++i) {
                blobs.emplace(paths[i], ids[i]);
            }
            return {};
        });
    if (!ran) {
        return std::unexpected(std::move(ran.error()));
    }
    return blobs;
}

// Whether an attributes file of the work folder may convert what git stages at one of `files`
// (a filter, an end-of-line or encoding rule): a .gitattributes on the way to it, or the
// repository's info/attributes.
bool attributes_may_apply(const fs::path& folder, const fs::path& git_folder,
                          std::span<const PlannedFile* const> files) {
    if (platform::read_file_below(git_folder, "info/attributes", kRepositoryFileLimit)) {
        return true;
    }
    std::set<std::string, std::less<>> folders_seen;
    for (const PlannedFile* file : files) {
        for (const std::string& attributes :
             attributes_files_on_the_way(file->path, folders_seen)) {
            if (platform::entry_type_below(folder, attributes)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// The files of the user's tree the deployment leaves as they are: those for which git would stage
// the blob their index entry holds. A file whose bytes on disk are the deployed ones is one (the
// path has no uncommitted change, so the entry holds the disk's blob). Without an attributes
// file, git converts nothing but CRLF (core.autocrlf), so deployed bytes without a CR are staged
// as they are and their blob id is worked out here; the others that have an entry are hashed as
// git would stage them, in one run. Rewriting such a file would give it a new time, and where git
// converts it on checkout (line ends, a smudge filter), other bytes than git's own.
GitResult<std::set<std::string>> unchanged_files(const GitRunner& runner, const fs::path& folder,
                                                 const fs::path& git_folder,
                                                 const fs::path& scratch,
                                                 const WorkFolderPlan& plan) {
    std::set<std::string> unchanged;
    std::vector<const PlannedFile*> asked;
    for (const PlannedFile& file : plan.files) {
        if (file.outside_sparse || !file.replaces.empty() || file.entry_object.empty()) {
            continue;
        }
        auto bytes = platform::read_file_below(folder, file.path, kRepositoryFileLimit);
        if (!bytes) {
            continue; // gone from disk, or one the writer deals with
        }
        if (*bytes == file.bytes) {
            unchanged.insert(file.path);
        } else {
            asked.push_back(&file);
        }
    }
    if (asked.empty()) {
        return unchanged;
    }
    if (!attributes_may_apply(folder, git_folder, asked)) {
        std::erase_if(asked, [&](const PlannedFile* file) {
            // A SHA-256 repository's ids are asked of git.
            if (file->entry_object.size() != 40 || file->bytes.find('\r') != std::string::npos) {
                return false;
            }
            if (sha1_blob_id(file->bytes) == file->entry_object) {
                unchanged.insert(file->path);
            }
            return true;
        });
    }
    auto blobs = blobs_git_would_stage(runner, folder, git_folder, scratch, asked);
    if (!blobs) {
        return std::unexpected(std::move(blobs.error()));
    }
    for (const PlannedFile* file : asked) {
        if (const auto blob = blobs->find(file->path);
            blob != blobs->end() && blob->second == file->entry_object) {
            unchanged.insert(file->path);
        }
    }
    return unchanged;
}

// In the user's own tree, each file the deployment wrote (`written`: its path and the bytes
// written) ends as a checkout of the commit leaves it (line ends and smudge filters applied): git
// writes the entries of the commit's index into a scratch folder in one run, and a file whose
// bytes differ is written again from there. Only while it holds exactly the bytes written: an
// edit saved meanwhile (during the commit's hooks, say) stays, as the caller's choice of paths
// keeps a file whose committed blob is not the one staged for it (a hook put the parent's back)
// as written.
GitResult<void> follow_checkout(const GitRunner& runner, const fs::path& folder,
                                const fs::path& scratch,
                                const std::map<std::string, std::string_view>& written_bytes,
                                std::span<const EnvironmentPair> environment) {
    if (written_bytes.empty()) {
        return {};
    }
    std::set<std::string> written;
    for (const auto& [path, bytes] : written_bytes) {
        written.insert(path);
    }
    const std::string prefix = platform::path_text(fs::absolute(scratch)) + "/";
    auto checked_out =
        in_path_runs({"checkout-index", "--force", "--quiet", fmt::format("--prefix={}", prefix)},
                     written, [&](std::vector<std::string> arguments) -> GitResult<void> {
                         // A path a hook took out of the commit is not in the index: git says so,
                         // exits with 1 and checks the others out.
                         auto run = run_in_folder(runner, folder, std::move(arguments),
                                                  NeverCancelled{}, environment);
                         if (!run) {
                             return std::unexpected(run_failure(run.error()));
                         }
                         return {};
                     });
    if (!checked_out) {
        return checked_out;
    }
    // One listing per folder for all of them: a fresh one per file lists a folder of a thousand
    // classes a thousand times.
    const KeptFolderListings listings;
    for (const std::string& path : written) {
        auto wanted = platform::read_file_below(scratch, path, kRepositoryFileLimit);
        if (!wanted) {
            continue; // none checked out: nothing to follow
        }
        auto held = platform::read_file_below(folder, path, kRepositoryFileLimit);
        if (!held || *held == *wanted || *held != written_bytes.at(path)) {
            continue;
        }
        if (auto rewritten = write_component_files(folder, folder / platform::path_from_text(path),
                                                   *wanted, listings);
            !rewritten) {
            return std::unexpected(GitError{GitErrorKind::Io, rewritten.error().text()});
        }
    }
    return {};
}

} // namespace wrenfold::git::detail
