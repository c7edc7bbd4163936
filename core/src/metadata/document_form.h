// The form of a metadata document as opposed to its content. The comparison asks whether two
// documents say the same thing although they are written differently (the XML declaration,
// comments, white space between elements and line ends are form), so that a re-saved or
// re-indented document does not show as changed; a body edit asks whether a text is a whole
// document of the component's kind before it replaces the compared one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenfold {

// Equal once both are read without XML declaration and comments, with white-space-only text
// between tags dropped (the white space that is an element's whole content stays), an empty
// element the same as a start and end tag, CR LF and lone CR read as LF, and a reference in text
// content read as the character it stands for (decoded once, never taken for a line end; CDATA
// and attribute values stay as written). An added, removed or changed element, attribute or value
// still differs. Texts that do not read as XML are compared with their line ends read alike.
bool documents_equal_canonically(std::string_view left, std::string_view right);

// Why `text` is not one well-formed XML document whose root element has the local name
// `root_name` or the other spelling real files of its type carry (`other_root_spelling`) ("it holds
// a document type declaration", "its root element must be CustomField", ...); none when it is.
// Valid UTF-8 without NUL, no document type declaration, every reference a known one, exactly one
// root element, nothing but white space, comments and processing instructions around it.
std::optional<std::string> document_form_fault(std::string_view text, std::string_view root_name);

} // namespace wrenfold
