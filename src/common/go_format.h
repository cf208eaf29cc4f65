// Text forms that the system's messages share with the tools operators already
// know: the double-quoted, backslash-escaped form that error messages use for
// values given by the operator.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Double quotes around `s`, with \" \\ \n \t \r \a \b \f \v escaped, other control
// characters and invalid UTF-8 bytes as \xNN, U+007F as \x7f, non-ASCII
// characters that print nothing visible (C1 controls, spaces other than U+0020,
// separators, format characters, private use) as \uXXXX or \UXXXXXXXX, and
// printable UTF-8 kept as it is.
std::string Quote(std::string_view s);

}  // namespace corvane
