/*
 * Each printer writes the name, then the value or "null", then the separator, so a record's text
 * keeps all its fields even when parameters are missing.
 */
#include "encryption/securenetwork/SecureChannelRecordText.h"

#include "encryption/payload/PayloadHelpers.h"

namespace oxencrypt::recordtext {

namespace {

void PrintRecordFieldName(std::ostream& stream, const char* name) { stream << name << '='; }

}  // namespace

// The width returned with the value decides whether it is printed. A 4-byte 7 in a field named
// "count" gives "count=7; ", while a parameter of any other width gives "count=null; ".
void PrintUInt32Field(std::ostream& stream, const oxhelper::BCommand& command, std::uint8_t id, const char* name) {
  PrintRecordFieldName(stream, name);
  const auto [width, value] = command.GetParamUInt(id);
  if (width == 4)
    stream << value;
  else
    stream << "null";
  stream << "; ";
}

void PrintInt32Field(std::ostream& stream, const oxhelper::BCommand& command, std::uint8_t id, const char* name) {
  PrintRecordFieldName(stream, name);
  const auto [width, value] = command.GetParamInt(id);
  if (width == 4)
    stream << value;
  else
    stream << "null";
  stream << "; ";
}

// Prints a number chosen from the flag, so the text does not depend on the stream's boolalpha
// setting.
void PrintBoolField(std::ostream& stream, const oxhelper::BCommand& command, std::uint8_t id, const char* name) {
  PrintRecordFieldName(stream, name);
  const auto [width, value] = command.GetParamBool(id);
  if (width == 1)
    stream << (value ? 1 : 0);
  else
    stream << "null";
  stream << "; ";
}

// Bytes have no fixed width, so only the presence of the parameter is tested.
void PrintBytesField(std::ostream& stream, const oxhelper::BCommand& command, std::uint8_t id, const char* name) {
  PrintRecordFieldName(stream, name);
  if (command.HasParam(id))
    PrintByteArray(command.GetParamByteArrayWrapper(id), stream);
  else
    stream << "null";
  stream << "; ";
}

}  // namespace oxencrypt::recordtext
