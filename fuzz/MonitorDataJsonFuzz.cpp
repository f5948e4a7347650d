// Builds a monitoring value of any class and element count from the input
// (any float bit pattern, NaN and infinities included; any wide characters),
// makes its record and writes it as the compact text the partner receives.
// Traps when that throws, when jsoncpp's strict reader refuses the text, when
// the text holds a number token that JSON has not (NaN, Infinity, or
// 1e+9999, which jsoncpp writes for an infinity and most readers refuse), or
// when the record read back lacks the members every record has.
//
// Input: the layout of tests/remotesupport/monitoring/MonitorDataFromBytes.h.
#include <json/reader.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "remotesupport/monitoring/MonitorDataJson.h"
#include "tests/remotesupport/monitoring/MonitorDataFromBytes.h"

namespace oxfuzz::monitor_data_json_fuzz {
namespace {

// The text outside string literals.
std::string OutsideStrings(std::string_view text) {
  std::string outside;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else {
      outside.push_back(c);
    }
  }
  return outside;
}

void CheckRecordText(const std::string& text, std::int32_t feature) {
  const std::string bare = OutsideStrings(text);
  for (const char* token : {"NaN", "Infinity", "1e+9999", "inf"}) Check(bare.find(token) == std::string::npos);
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value record;
  std::string errors;
  Check(reader->parse(text.data(), text.data() + text.size(), &record, &errors));
  Check(record.isObject() && record["monitor"].isInt() && record["monitor"].asInt() == feature);
  Check(record["timestamp"].isInt64() && record["type"].isUInt());
  Check(record.size() == (record.isMember("value") ? 4u : 3u));
}

}  // namespace
}  // namespace oxfuzz::monitor_data_json_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] {
    oxtest::MonitorDataBytes input(data, size);
    const std::int32_t feature = input.Raw<std::int16_t>();
    const auto value = oxtest::MonitorDataFrom(input);
    const std::string text = oxtest::CompactJsonText(oxremotesupport::BuildMonitorRecord(feature, value));
    oxfuzz::monitor_data_json_fuzz::CheckRecordText(text, feature);
  });
}
