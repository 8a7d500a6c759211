#ifndef VARNELO_APPLICATION_SHELLQUOTE_H
#define VARNELO_APPLICATION_SHELLQUOTE_H

#include <string>

// The word as a POSIX shell would need it to read it back as one word, on one
// line: unchanged when it holds only characters that need no quoting,
// 'single-quoted' when it holds blanks or other shell characters, and in
// $'...' form, with escapes, when it holds newlines or other control
// characters.
std::string shellQuote(const std::string& word);

#endif
