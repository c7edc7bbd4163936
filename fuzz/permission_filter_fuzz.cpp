// Fuzzes the permission document filters: every reading operation must end any input with a
// result or a failure text, never crash or loop, and what the filters cut must leave documents
// that read again without the cut parts.
#include "metadata/permissions/permission_set_group_filter.h"
#include "metadata/permissions/profile_reference_filter.h"
#include "metadata/permissions/user_permission_filter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace wrenfold;

// Aborting turns a failed property into a crash the fuzzer records and keeps as a reproducing
// input.
void require(bool condition) {
    if (!condition)
        std::abort();
}

// Checks that filtering agrees with listing. An empty filter must fail exactly when listing fails,
// and must return the input unchanged with every reference kept. Filtering by every listed
// reference must keep none, never lengthen the text, and leave a document that lists no
// references.
void profile_references(std::string_view input) {
    (void)scan_profile_document(input);
    auto listed = list_profile_references(input);
    auto unchanged = filter_profile_references(input, {});
    require(listed.has_value() == unchanged.has_value());
    if (!listed)
        return;
    require(unchanged->text == input && unchanged->removed.empty());
    require(unchanged->kept_references == unchanged->total_references);
    // The full listed set is passed as what to cut, so afterwards nothing may remain.
    auto all_cut = filter_profile_references(input, *listed);
    require(all_cut.has_value());
    require(all_cut->kept_references == 0 && all_cut->text.size() <= input.size());
    auto again = list_profile_references(all_cut->text);
    require(again.has_value() && again->empty());
}

// Applies the same pattern to user permission names. Cutting every listed name must report exactly
// the listed names as removed, and the cut text must list none.
void user_permissions(std::string_view input) {
    auto listed = list_user_permission_names(input);
    auto unchanged = filter_user_permissions(input, {});
    require(listed.has_value() == unchanged.has_value());
    if (!listed)
        return;
    require(unchanged->text == input && unchanged->total_names == listed->size());
    auto all_cut = filter_user_permissions(input, *listed);
    require(all_cut.has_value() && all_cut->removed == *listed);
    auto again = list_user_permission_names(all_cut->text);
    require(again.has_value() && again->empty());
}

// The second argument acts here as the members to keep. An empty one must leave a group that lists
// no members. Handing back everything the first call removed must return the input byte for byte.
void group_members(std::string_view input) {
    auto listed = list_permission_set_group_members("Fuzz", input);
    auto removed = remove_permission_set_group_members(input, {}, true, true);
    if (listed && removed) {
        auto again = list_permission_set_group_members("Fuzz", removed->text);
        require(again.has_value() && again->empty());
    }
    if (removed) {
        (void)permission_set_group_member_note(*removed);
        auto kept_all = remove_permission_set_group_members(input, removed->removed, true, true);
        require(kept_all.has_value() && kept_all->text == input);
    }
}

// A found version's span must be ordered and lie inside the input. Aligning to "1.0" must succeed
// exactly when reading does. When it rewrites, the new text must read back as "1.0".
void release_version(std::string_view input) {
    auto read = read_context_release_version(input);
    if (read && *read) {
        require((*read)->start <= (*read)->end && (*read)->end <= input.size());
        (void)parse_dotted_version((*read)->value);
    }
    auto aligned = align_release_version_with_target(input, "1.0");
    require(aligned.has_value() == read.has_value());
    if (aligned && *aligned) {
        auto reread = read_context_release_version((*aligned)->text);
        require(reread.has_value() && *reread && (*reread)->value == "1.0");
    }
}

} // namespace

// Every checker gets the same bytes, so one input exercises all four filters.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    profile_references(input);
    user_permissions(input);
    group_members(input);
    release_version(input);
    return 0;
}
