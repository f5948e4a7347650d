#pragma once
// File-system paths inside a command parameter: the path's components in
// order as an element list (see ByteArrayHelper.h) of UTF-8 byte strings. A
// leading root "/" is a component of its own; "." components are left out.
//
//   /a/./b  ->  01 00 00 00 2F  01 00 00 00 61  01 00 00 00 62

#include "core/runtime/ByteArrayTuple.h"

#include <filesystem>
#include <string>
#include <vector>

namespace oxhelper {

// The components as they travel: UTF-8, "." (and the empty name after a
// trailing separator) left out; a component that cannot be converted to UTF-8
// travels empty.
std::vector<std::string> PathToComponents(const std::filesystem::path& path);

// The path rebuilt from an element list of components: a "/" component counts
// only as the first one; each further component follows a single "/" unless
// the path so far ends with one. A component is taken as a name, never as a
// root, so "/etc" inside the list cannot replace what was built so far.
// A malformed list throws CException (the splitter's messages).
std::filesystem::path PathFromComponentList(const ByteArrayTuple& bytes);

}  // namespace oxhelper
