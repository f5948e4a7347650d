#pragma once
// The supporter's configuration document: a JSON text that describes one
// Wi-Fi network, mail account or Exchange account (an object), or several of
// them (an array of objects, in order). The payload builders read it here and
// build one parser per configuration.
//
// A document is used whole or not at all: a text the JSON reader does not
// read to its end (cut off, a syntax error, anything but comments after the
// value, nesting past the reader's limit) is not readable and gives no
// configuration, so that a document broken after its first fields never
// installs a profile without its later ones (a password).

#include <json/value.h>

#include <string>
#include <string_view>
#include <vector>

namespace oxremotesupport {

// The configurations of `document`, in order: the elements of a root array,
// or a root object with at least one member. None for an empty text, a null
// root, a scalar root and an empty object; none, with an Error (300) "%1%
// configuration: document not readable" (`kind`: "Wifi", "Email",
// "Exchange"), for a text that is not readable. The elements of an array
// come as they are (objects or not): the builder judges them.
std::vector<Json::Value> ReadConfigurationDocument(const std::wstring& document, const wchar_t* kind);

// A text of the document (UTF-8) as a wide string, with Utf82WString: empty
// when it is no UTF-8. A U+0000 in it is kept (Utf82WString alone would end
// the text there), so that the profile builder sees it and refuses it.
std::wstring ConfigurationTextToWide(std::string_view utf8);

}  // namespace oxremotesupport
