// Layout documents of a source-format project. For now this holds the naming rule that tells a
// packaged layout from the org's own; the manifest import and the org's metadata listing both
// leave packaged layouts out with it.
#pragma once

#include <string_view>

namespace wrenfold {

// Whether a layout's full name ("Object-Layout Name") belongs to an installed package: the part
// after the first "-" opens with a namespace prefix (a letter, at most fourteen more letters,
// digits or "_", then "__"). A name without "-" is tested as a namespaced custom object, custom
// metadata type or platform event name.
bool is_namespaced_layout_name(std::string_view full_name);

} // namespace wrenfold
