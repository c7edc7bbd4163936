// Line ends read alike wherever texts from two checkouts or two orgs meet: a Windows working tree
// writes CR LF, an old Mac editor a lone CR, an org LF. The comparison of bodies, bundle files and
// documents and the merges that insert lines into a document use these rules.
#pragma once

#include <string>
#include <string_view>

namespace wrenfold {

// Whether the two texts are equal when every CR LF pair and every lone CR is read as LF.
bool texts_equal_ignoring_line_ends(std::string_view left, std::string_view right);

// The text with every CR LF pair and every lone CR turned into LF.
std::string with_lf_line_ends(std::string_view text);

// The line end a document is written with: CR LF when its first line end is one, else LF.
std::string_view line_end_of(std::string_view text);

// `text` with its line ends (CR LF, lone CR or LF) written as `line_end`.
std::string with_line_ends(std::string_view text, std::string_view line_end);

// `edited`, a merge's result over `original`, with the line ends it brought written the way
// `original` writes its own: when every LF of `original` follows a CR, each bare LF becomes CR LF;
// when none does, each CR LF becomes LF. A text with no LF or with both kinds leaves `edited` as
// it is; lone CRs are never touched.
std::string with_line_ends_of(std::string_view original, std::string edited);

} // namespace wrenfold
