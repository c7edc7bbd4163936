/*
 * Tests build_workspace_settings against a table of anchors and candidates. For each case it
 * checks either the accepted temp parent or that the refusal is NotDirectChild carrying the
 * anchor. It also checks the user-facing text of every WorkspaceError alternative, including the
 * replacement of ill-formed bytes in paths.
 */
#include "metadata/workspace_settings.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace wrenfold {
namespace {

TEST(BuildWorkspaceSettings, AcceptsOnlyADirectChildOfTheAnchor) {
    // The relative case resolves against the current folder, so its anchor is read at run time.
    const auto current = std::filesystem::current_path();
    struct Case {
        std::filesystem::path anchor;
        std::filesystem::path candidate;
        // Empty means the candidate must be refused.
        std::optional<std::filesystem::path> parent; // none: refused
    };
    const Case cases[] = {
        {"/ws", "/ws/tarnwick", "/ws/tarnwick"},
        {"/ws", "/ws/./a/../tarnwick/", "/ws/tarnwick"}, // normalised before the test
        {"/ws", "/ws", std::nullopt},                    // the anchor itself
        {"/ws", "/ws/a/tarnwick", std::nullopt},         // a grandchild
        {"/ws", "/ws/tarnwick/..", std::nullopt},        // normalises to the anchor
        {"/ws", "/wsx/tarnwick", std::nullopt},          // compared by component, not by prefix
        {"/ws", "/other/tarnwick", std::nullopt},
        {"/", "/", std::nullopt}, // a root is nobody's child
        {"/", "/tarnwick", "/tarnwick"},
        {current, "tarnwick", current / "tarnwick"}, // relative to the current folder
    };
    for (const auto& c : cases) {
        const auto settings = build_workspace_settings(c.anchor, c.candidate);
        if (c.parent) {
            // ASSERT ends the test before settings-> could be read from an error; the message
            // shows the refusal's text.
            ASSERT_TRUE(settings) << c.candidate << ": " << settings.error().text();
            EXPECT_EQ(settings->trust_anchor, c.anchor);
            EXPECT_EQ(settings->temp_parent, *c.parent);
        } else {
            ASSERT_FALSE(settings) << c.candidate;
            // Checked before get<WorkspaceNotDirectChild>() so that the pointer below is not null.
            ASSERT_EQ(settings.error().kind(), WorkspaceError::Kind::NotDirectChild);
            EXPECT_EQ(settings.error().get<WorkspaceNotDirectChild>()->anchor, c.anchor);
        }
    }
    // Shows that the message carries the normalised path, not the candidate as given.
    EXPECT_EQ(build_workspace_settings("/ws", "/ws/a/../../b/t").error().text(),
              "Plugin temp parent /b/t must be a direct child of trust anchor /ws");
}

TEST(WorkspaceError, Texts) {
    // One value per alternative, so every branch of text() is covered; the byte after /a/ is
    // ill-formed and must come out replaced.
    const std::pair<WorkspaceError, std::string_view> cases[] = {
        {WorkspaceInvalidApiVersion{}, "API version must be numeric"},
        {WorkspaceNotDirectChild{"/a/\xFFx", "/b"},
         "Plugin temp parent /a/\xEF\xBF\xBDx must be a direct child of trust anchor /b"},
        {WorkspaceIdentityMismatch{"/ws/tarnwick", "plugin temp parent identity changed"},
         "Refusing to use replaced workspace path /ws/tarnwick: plugin temp parent identity "
         "changed"},
        {WorkspaceInsecureParent{"/ws/tarnwick", "plugin temp parent is not a regular directory"},
         "Plugin temp parent /ws/tarnwick is insecure: plugin temp parent is not a regular "
         "directory"},
        {WorkspaceIo{"Could not create workspace root",
                     std::error_code(EACCES, std::generic_category())},
         "Could not create workspace root"},
    };
    for (const auto& [error, text] : cases) {
        // Goes through format_workspace_error, so the wrapper and text() are checked together.
        EXPECT_EQ(format_workspace_error(error), text);
    }
}

} // namespace
} // namespace wrenfold
