/*
 * Checks endpoint_label for an org alias and for two git sides.
 */
#include "model/workflow_endpoint.h"

#include <gtest/gtest.h>

namespace wrenfold {
namespace {

TEST(EndpointLabel, AliasOrRepositoryFolderAtBranch) {
    EXPECT_EQ(endpoint_label(WorkflowEndpoint::org(" My Org ")), " My Org ");
    RepositoryEndpoint repository;
    repository.path = "/home/u/work/app";
    repository.branch.name = "main";
    EXPECT_EQ(endpoint_label(WorkflowEndpoint::git(repository)), "app@main");
    // The root path has no folder name, so the label falls back to "repository"; a slash in the
    // branch name is kept as it is.
    repository.path = "/";
    repository.branch.name = "feature/x";
    EXPECT_EQ(endpoint_label(WorkflowEndpoint::git(repository)), "repository@feature/x");
}

} // namespace
} // namespace wrenfold
