#pragma once
// The printed form of the secure channel's packet records (secure packets,
// their payloads, connection resets): each field as its name, "=", the value
// and "; ", in the record's order; "null" for a parameter that is absent or
// not of the field's width.

#include "core/commands/BCommand.h"

#include <cstdint>
#include <ostream>

namespace oxencrypt::recordtext {

// A 4-byte field, unsigned decimal.
void PrintUInt32Field(std::ostream& stream, const oxhelper::BCommand& command, std::uint8_t id, const char* name);
// A 4-byte field, signed decimal.
void PrintInt32Field(std::ostream& stream, const oxhelper::BCommand& command, std::uint8_t id, const char* name);
// A 1-byte flag, 0 or 1.
void PrintBoolField(std::ostream& stream, const oxhelper::BCommand& command, std::uint8_t id, const char* name);
// "{size=<n>, bytes=<upper-case hex>}".
void PrintBytesField(std::ostream& stream, const oxhelper::BCommand& command, std::uint8_t id, const char* name);

}  // namespace oxencrypt::recordtext
