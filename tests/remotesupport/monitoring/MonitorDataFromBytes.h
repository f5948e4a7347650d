#pragma once
// Monitoring values made from arbitrary bytes, for the JSON fuzz target and
// the test that reads its corpus's records with Python: every value class
// and element count, any float bit pattern (NaN and infinities included),
// any wide characters (surrogates and values past U+10FFFF too), nested
// values and values of unknown type codes.
//
// Layout: two bytes of feature key (little-endian, signed), one byte of
// kind (modulo 8: text, boolean, 32-bit, 64-bit integer, float, double,
// nested, another class with the next byte as its type code), one byte of
// element count (modulo 6), then the elements: a text is a length byte
// (modulo 8) and that many 32-bit characters; numbers take their width in
// bytes. Missing bytes read as zero.
#include <json/writer.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "remotesupport/monitoring/CMonitorDataInternal.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"
#include "remotesupport/monitoring/IMonitorData.h"

namespace oxtest {

class MonitorDataBytes {
 public:
  MonitorDataBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  template <typename T>
  T Raw() {
    unsigned char bytes[sizeof(T)] = {};
    for (unsigned char& b : bytes) b = Byte();
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A value of a class the writer does not know, claiming any type code.
class ForeignMonitorData : public oxremotesupport::IMonitorData {
 public:
  explicit ForeignMonitorData(std::int32_t type) : type_(type) {}
  std::int32_t GetType() const override { return type_; }

 private:
  std::int32_t type_;
};

template <typename Element, typename Read>
std::vector<Element> Elements(std::size_t count, Read read) {
  std::vector<Element> elements;
  for (std::size_t i = 0; i < count; ++i) elements.push_back(read());
  return elements;
}

inline std::shared_ptr<oxremotesupport::IMonitorData> MonitorDataFrom(MonitorDataBytes& in) {
  using namespace oxremotesupport;
  const int kind = in.Byte() % 8;
  const std::size_t count = in.Byte() % 6;
  switch (kind) {
    case 0:
      return std::make_shared<CMonitorDataString>(Elements<std::wstring>(count, [&in] {
        std::wstring text;
        for (int n = in.Byte() % 8; n > 0; --n) text.push_back(static_cast<wchar_t>(in.Raw<std::uint32_t>()));
        return text;
      }));
    case 1:
      return std::make_shared<CMonitorDataBool>(Elements<bool>(count, [&in] { return (in.Byte() & 1) != 0; }));
    case 2:
      return std::make_shared<CMonitorDataInt>(Elements<std::int32_t>(count, [&in] { return in.Raw<std::int32_t>(); }));
    case 3:
      return std::make_shared<CMonitorDataLong>(Elements<std::int64_t>(count, [&in] { return in.Raw<std::int64_t>(); }));
    case 4:
      return std::make_shared<CMonitorDataFloat>(Elements<float>(count, [&in] { return in.Raw<float>(); }));
    case 5:
      return std::make_shared<CMonitorDataValues<double, 11>>(
          Elements<double>(count, [&in] { return in.Raw<double>(); }));
    case 6: {
      CMonitorDataInternal::Children children;
      for (std::size_t i = 0; i < count; ++i) children[in.Raw<std::int32_t>()] = std::make_shared<CMonitorDataBool>(true);
      return std::make_shared<CMonitorDataInternal>(std::move(children));
    }
    default:
      return std::make_shared<ForeignMonitorData>(static_cast<std::int8_t>(in.Byte()));
  }
}

// The compact text a record is sent as: no white space, members in key order.
inline std::string CompactJsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

}  // namespace oxtest
