#pragma once
// The JSON reader of the management policies: comments are allowed (and
// collected), any value may stand at the top, and nesting deeper than the
// library's stack limit makes the library throw.

#include <json/value.h>

#include <string_view>

namespace oxclientbase {

// Parses `utf8` into `root`. True when the whole text parsed; false when it
// did not, `root` then holding what was read before the error. Throws what the
// library throws (a std::exception) for a text nested too deeply.
bool ParseJsonText(std::string_view utf8, Json::Value& root);

// The same without examining the outcome: a text that breaks off keeps what
// was read before the error, an empty or non-JSON text gives a null value, and
// a text the library throws on gives a null value too. Never throws a JSON
// error.
Json::Value ParseJsonLeniently(std::string_view utf8);

}  // namespace oxclientbase
