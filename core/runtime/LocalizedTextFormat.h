#pragma once
// A user-visible text looked up by its id and filled with its arguments
// (%1%, %2% ...). A text whose translation cannot take the arguments (a
// placeholder past them, a stray "%") comes back as it was looked up, with
// the line "<owner>: cannot format <id>: <error>" (300): the user then sees
// the unfilled text rather than nothing.

#include <string>
#include <string_view>
#include <vector>

namespace oxhelper {

std::wstring FormatLocalizedText(std::string_view owner, std::string_view textId,
                                 const std::vector<std::wstring>& arguments);

}  // namespace oxhelper
