// The file names of the documents named after a record: a product bundle is named by its
// product's free-text name, which may hold what no file name can on Windows or POSIX. The path
// builders turn such a name into a file name with `record_file_stem`, and the project readers turn
// the file name back with `record_name_of_file_stem`, the same way on every side.
//
// A character a file name cannot hold (a control character, "/", "\", and `"*:<>?|`) becomes
// "%" and its bytes in upper-case hexadecimal; so does the first letter of a name whose stem is a
// reserved device name ("CON" -> "%43ON"), and a "%" that would otherwise read as such an escape.
// Every other name keeps its file name unchanged, so documents written before read back under
// the same name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wrenfold {

// The longest file name, in bytes, every supported file system holds.
inline constexpr std::size_t kLongestFileName = 255;

// The file stem that stands for `name`. The caller still checks the finished path: an empty name,
// one that is not UTF-8, or one too long for a file name gives no usable path.
std::string record_file_stem(std::string_view name);

// The record name a file stem stands for: every escape `record_file_stem` makes is read back, any
// other text is taken as it is.
std::string record_name_of_file_stem(std::string_view stem);

} // namespace wrenfold
