/*
 * Turns single members of a JSON configuration into a text, number, flag or port for the parsers
 * built on this class. The getters look the member up inside a try block, let the JSON library
 * convert it, and answer a library exception with a log line and a fallback value. The port getter
 * puts a range check on top of the integer getter.
 */
#include "remotesupport/configuration/ConfigurationParserBase.h"

#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "remotesupport/configuration/ConfigurationDocument.h"

namespace oxremotesupport {

namespace {

// The text must use %1% and no further argument: by default Boost.Format throws when the argument
// count does not match, and that exception would leave the getter's catch block.
void LogConversionFailure(const wchar_t* failureText, const Json::Exception& error) {
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(failureText) % oxhelper::StringToWString(error.what()), 300);
  }
}

// The member of a configuration; null when it has none. A configuration that
// is no object (and not null) makes the library throw.
const Json::Value& ConfigurationMember(const Json::Value& configuration, const std::string& member) {
  // The const operator[] runs here: it adds no member and answers a missing one with a shared null
  // value.
  return configuration[member];
}

}  // namespace

std::wstring ConfigurationParserBase::ReadText(const std::string& member, bool nullIsEmpty,
                                               const wchar_t* failureText) const {
  try {
    const Json::Value& value = ConfigurationMember(configuration_, member);
    if (nullIsEmpty && value.isNull()) return std::wstring();
    return ConfigurationTextToWide(value.asString());
  } catch (const Json::Exception& error) {
    LogConversionFailure(failureText, error);
    return std::wstring();
  }
}

std::int32_t ConfigurationParserBase::ReadInteger(const std::string& member, std::int32_t nullValue,
                                                  std::int32_t failureValue, const wchar_t* failureText) const {
  try {
    const Json::Value& value = ConfigurationMember(configuration_, member);
    if (value.isNull()) return nullValue;
    return value.asInt();
  } catch (const Json::Exception& error) {
    LogConversionFailure(failureText, error);
    return failureValue;
  }
}

bool ConfigurationParserBase::ReadFlag(const std::string& member, bool nullValue, bool failureValue,
                                       const wchar_t* failureText) const {
  try {
    const Json::Value& value = ConfigurationMember(configuration_, member);
    if (value.isNull()) return nullValue;
    return value.asBool();
  } catch (const Json::Exception& error) {
    LogConversionFailure(failureText, error);
    return failureValue;
  }
}

std::int32_t ConfigurationParserBase::ReadPort(const std::string& member, const wchar_t* failureText,
                                               const wchar_t* getterName) const {
  // Null and a failed conversion both give 0, which passes the range check. 70000 converts, is
  // logged as out of range and becomes 0; 3000000000 already fails in asInt.
  const std::int32_t port = ReadInteger(member, 0, 0, failureText);
  if (port >= 0 && port <= 65535) return port;
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"%1%: port %2% out of range") % getterName % port, 300);
  }
  return 0;
}

}  // namespace oxremotesupport
