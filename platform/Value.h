#pragma once
// A value box: a copy of a value's bytes with the type encoding it was boxed
// under ("{CGPoint=ff}", "i" ...). Unboxing gives the bytes back only to a
// reader of the same size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxplatform {

class Value;
using ValueRef = std::shared_ptr<const Value>;

class Value {
 public:
  static ValueRef valueWithBytes(const void* bytes, size_t size, std::string objCType);

  const std::string& objCType() const { return m_type; }
  size_t size() const { return m_bytes.size(); }
  // Copies the bytes into `out`; false (and `out` untouched) when `size` is
  // not the boxed size.
  bool getValue(void* out, size_t size) const;

  Value(std::vector<std::uint8_t> bytes, std::string objCType)
      : m_bytes(std::move(bytes)), m_type(std::move(objCType)) {}

 private:
  std::vector<std::uint8_t> m_bytes;
  std::string m_type;
};

}  // namespace oxplatform
