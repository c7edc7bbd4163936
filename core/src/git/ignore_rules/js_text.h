// The text the .forceignore matcher works on: UTF-16 units as Node decodes a file or a name, and
// JavaScript's own reading of white space, word units and letter case, which the rewrite of a
// line, the expressions' parser and the matchers share.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::git::ignore_rules_detail {

bool is_js_white_space(char16_t c);
bool is_line_terminator(char16_t c);
bool is_word_unit(char16_t c);

// The unit a case-insensitive expression without the unicode flag compares each unit by.
const std::array<char16_t, 0x10000>& canonical_table();

// The units a case-insensitive comparison takes for another, in order.
const std::vector<char16_t>& changed_units();

// UTF-16 units as UTF-8, a lone surrogate as U+FFFD.
std::string to_utf8(std::u16string_view text);

} // namespace wrenfold::git::ignore_rules_detail
