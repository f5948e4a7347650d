#pragma once
// The user's native locale for the standard library.

#include <locale>

namespace oxhelper {

// The locale named by the empty name (the environment's). When the system
// refuses it: a level-200 line and the classic locale.
std::locale getNativeLocale();

}  // namespace oxhelper
