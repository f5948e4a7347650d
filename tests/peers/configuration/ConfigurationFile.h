#pragma once
// The settings the lab's configuration service gives, read from a text file
// (`oxlab --configuration FILE`): one setting a line,
//
//   FEATURE KEY KIND VALUE...
//
// with the kinds
//   text    the rest of the line (after one blank) as bytes
//   uint    a 32-bit number (4 bytes, little-endian)
//   bool    0 or 1 (1 byte)
//   hex     bytes as hexadecimal digits (blanks between them are allowed)
//   events  statistics events, each NAMESPACE/LIBRARY/GROUP/EVENT: the
//           list of their byte forms (each a list of the four codes), the
//           form of feature 1, key 1
// Blank lines and lines starting with "#" are skipped. A line that does not
// read is an error naming the line; nothing is taken from such a file.

#include <optional>
#include <string>

#include "tests/peers/configuration/ConfigurationService.h"

namespace oxtest::peers {

// The features of the text, or none with the error in `error`.
std::optional<ConfigurationService::Features> ParseConfigurationFile(const std::string& text, std::string& error);
// The byte form of a list of statistics events given as "N/L/G/E" codes;
// none when one does not have four non-empty codes.
std::optional<WireBytesT> StatisticsEventList(const std::vector<std::string>& events);

}  // namespace oxtest::peers
