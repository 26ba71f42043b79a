#pragma once

#include <string>
#include <string_view>

namespace tarnwick::protocol {

// The one white-space set for texts on the wire, in settings and in files: space, tab, CR, LF,
// vertical tab and form feed. Bytes outside ASCII are never white space here, so UTF-8 passes
// through untouched.
bool is_blank(char c);

// The text without white space at either end.
std::string trimmed(std::string_view text);
// The text without white space at its end.
std::string trimmed_end(std::string_view text);
// ASCII letters lower-cased; every other byte kept.
std::string lower_ascii(std::string_view text);

// UTF-8 text without Unicode white space at either end (no-break space, ideographic space, ...),
// for text a person typed into a settings field.
std::string trimmed_unicode(std::string_view text);

} // namespace tarnwick::protocol
