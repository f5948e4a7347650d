#pragma once
// Opening a text as a link through the application.
#include <optional>
#include <string>

namespace oxhelper {

// Asks the application to open the text as a URL; false, opening nothing,
// when the text is no URL (empty, or characters a URL cannot hold).
bool openURLString(const std::string& text);
// Undoes the text's percent escapes, escapes it again (UTF-8, "#" kept) and
// opens that; false when the escapes do not decode to UTF-8 text.
bool openAsURL(const std::string& text);

// The two steps on their own: none when an escape is malformed or the bytes
// are no UTF-8.
std::optional<std::string> StringByRemovingPercentEscapes(const std::string& text);
// Escapes spaces, controls, non-ASCII and " % < > [ \ ] ^ ` { | }.
std::string StringByAddingPercentEscapesKeepingHash(const std::string& text);

}  // namespace oxhelper
