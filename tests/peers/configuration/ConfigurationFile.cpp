/*
 * Turns lines of settings into a table from feature number to settings, each a key with its value
 * as bytes. ParseConfigurationFile cuts a line into feature, key, kind and rest, and the kind
 * decides how the rest becomes bytes. The helpers report bad input by returning none, which the
 * parser turns into a message with the line's number; the first such line ends the parse and drops
 * what was collected.
 */
#include "tests/peers/configuration/ConfigurationFile.h"

#include <cctype>
#include <charconv>
#include <sstream>
#include <vector>

namespace oxtest::peers {

namespace {

// The whole text has to be a decimal number of at most 32 bits: "42" reads, while "", "42x",
// "+42", " 42" and "4294967296" do not.
std::optional<std::uint32_t> ReadNumber(const std::string& text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Blanks are dropped before digits are paired, so "0 aff" reads as the bytes 0a ff. An odd number
// of digits is refused, and an empty text gives no bytes without being an error.
std::optional<WireBytesT> ReadHex(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return std::nullopt;
  WireBytesT bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  // getline yields no empty last part, so "a/b/c/" would come out as three; the added one makes it
  // four, the last of them empty.
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

}  // namespace

// Encodes in two levels: the four codes of an event form a list, and those lists form the outer
// one. No events at all give an encoded empty list, not none.
std::optional<WireBytesT> StatisticsEventList(const std::vector<std::string>& events) {
  std::vector<WireBytesT> forms;
  for (const std::string& event : events) {
    const std::vector<std::string> codes = Split(event, '/');
    if (codes.size() != 4) return std::nullopt;
    std::vector<WireBytesT> texts;
    for (const std::string& code : codes) {
      if (code.empty()) return std::nullopt;
      texts.emplace_back(code.begin(), code.end());
    }
    forms.push_back(ConfigurationService::WriteList(texts));
  }
  return ConfigurationService::WriteList(forms);
}

std::optional<ConfigurationService::Features> ParseConfigurationFile(const std::string& text, std::string& error) {
  ConfigurationService::Features features;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    // Files with Windows line ends leave a carriage return, which would otherwise become part of a
    // text value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream fields(line);
    std::string feature;
    std::string key;
    std::string kind;
    // A missing field stays empty: without a feature or key ReadNumber fails, and without a kind
    // the last branch below refuses the line.
    fields >> feature >> key >> kind;
    std::string rest;
    std::getline(fields, rest);
    // Just one blank is taken off, so a text value can begin with blanks. For the same reason
    // "uint  5" with two blanks is refused, as " 5" is left.
    if (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.erase(0, 1);
    const std::optional<std::uint32_t> featureNumber = ReadNumber(feature);
    const std::optional<std::uint32_t> keyNumber = ReadNumber(key);
    const auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    };
    if (!featureNumber || !keyNumber) return fail("expected FEATURE KEY KIND VALUE");
    ConfigurationService::Setting setting;
    setting.key = *keyNumber;
    if (kind == "text") {
      setting.value.assign(rest.begin(), rest.end());
    } else if (kind == "uint") {
      const std::optional<std::uint32_t> value = ReadNumber(rest);
      if (!value) return fail("'" + rest + "' is no 32-bit number");
      // Lowest byte first: 300 becomes 2c 01 00 00.
      for (int shift = 0; shift < 32; shift += 8) setting.value.push_back(static_cast<std::uint8_t>(*value >> shift));
    } else if (kind == "bool") {
      if (rest != "0" && rest != "1") return fail("a bool is 0 or 1");
      setting.value.push_back(rest == "1" ? 1 : 0);
    } else if (kind == "hex") {
      const std::optional<WireBytesT> bytes = ReadHex(rest);
      if (!bytes) return fail("'" + rest + "' are no hexadecimal bytes");
      setting.value = *bytes;
    } else if (kind == "events") {
      std::istringstream codes(rest);
      std::vector<std::string> events;
      for (std::string event; codes >> event;) events.push_back(event);
      const std::optional<WireBytesT> list = StatisticsEventList(events);
      if (!list) return fail("an event is NAMESPACE/LIBRARY/GROUP/EVENT");
      setting.value = *list;
    } else {
      return fail("unknown kind '" + kind + "' (text, uint, bool, hex or events)");
    }
    // Settings gather under their feature in file order; a repeated key is kept as a further entry
    // and does not replace the earlier one.
    features[*featureNumber].push_back(setting);
  }
  return features;
}

}  // namespace oxtest::peers
