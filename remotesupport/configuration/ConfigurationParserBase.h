#pragma once
// The typed getters shared by the configuration parsers: each reads one
// member of the parser's configuration object with the JSON library's own
// conversions and never throws. A member that is absent or JSON null gives
// the getter's null value; a conversion the library refuses (it throws a
// Json::Exception: a string read as a number, a number out of range, an
// object read as a text) logs the getter's failure text at Error (300), %1%
// the library's message, and gives the getter's failure value.

#include <json/value.h>

#include <cstdint>
#include <string>

namespace oxremotesupport {

class ConfigurationParserBase {
 protected:
  explicit ConfigurationParserBase(Json::Value configuration) : configuration_(std::move(configuration)) {}
  ~ConfigurationParserBase() = default;
  ConfigurationParserBase(const ConfigurationParserBase&) = default;
  ConfigurationParserBase& operator=(const ConfigurationParserBase&) = default;

  // The member as text, converted to a wide string. `nullIsEmpty`: a null
  // member answers the empty text before any conversion (the JSON library's
  // conversion of null gives the empty text too).
  std::wstring ReadText(const std::string& member, bool nullIsEmpty, const wchar_t* failureText) const;
  std::int32_t ReadInteger(const std::string& member, std::int32_t nullValue, std::int32_t failureValue,
                           const wchar_t* failureText) const;
  bool ReadFlag(const std::string& member, bool nullValue, bool failureValue, const wchar_t* failureText) const;
  // A TCP port: 0 for none (null, failure or 0). A number outside 1 to 65535
  // counts as none, with an Error (300) "%1%: port %2% out of range", %1% the
  // getter's full name.
  std::int32_t ReadPort(const std::string& member, const wchar_t* failureText, const wchar_t* getterName) const;

 private:
  Json::Value configuration_;
};

}  // namespace oxremotesupport
