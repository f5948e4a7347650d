/*
 * Looks up a text and fills its placeholders in argument order; the lookup stays outside the try
 * block so that the handler can still return the text.
 */
#include "core/runtime/LocalizedTextFormat.h"

#include <boost/format.hpp>

#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"

namespace oxhelper {

std::wstring FormatLocalizedText(std::string_view owner, std::string_view textId,
                                 const std::vector<std::wstring>& arguments) {
  const std::wstring text = LoadLocalizedString(textId);
  try {
    // Boost.Format throws on a malformed text here, on surplus arguments in the loop and on
    // missing ones in str(), so the three steps share one try block.
    boost::wformat format(text);
    for (const std::wstring& argument : arguments) format % argument;
    return format.str();
  } catch (const std::exception& error) {
    if (GetLogLevel() <= 300) {
      LogFormatted(boost::wformat(L"%1%: cannot format %2%: %3%") % StringToWString(owner) %
                       StringToWString(textId) % StringToWString(error.what()),
                   300);
    }
    return text;
  }
}

}  // namespace oxhelper
