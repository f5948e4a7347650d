#include "http/HttpHeaders.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxhttp {

const std::string ProxyAuthenticateHeaderName = "Proxy-Authenticate";

namespace {

// The classic locale's upper case of one byte: only a to z change.
signed char UpperClassic(char c) {
  const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return static_cast<signed char>(upper);
}

}  // namespace

bool HeaderNameLess::operator()(std::string_view left, std::string_view right) const {
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    const signed char l = UpperClassic(left[i]);
    const signed char r = UpperClassic(right[i]);
    if (l != r) return l < r;
  }
  return left.size() < right.size();
}

HttpHeaders::HttpHeaders(std::initializer_list<Field> fields) {
  for (const Field& field : fields) add(field.first, field.second);
}

void HttpHeaders::add(std::string name, std::string value) {
  // An ordered index puts a new element after those with an equal key, so
  // fields of one name stay in the order they were added.
  fields_.push_back(Field(std::move(name), std::move(value)));
}

std::vector<std::string> HttpHeaders::values(std::string_view name) const {
  std::vector<std::string> result;
  const auto range = fields_.get<ByName>().equal_range(name);
  for (auto it = range.first; it != range.second; ++it) result.push_back(it->second);
  return result;
}

std::size_t HttpHeaders::count(std::string_view name) const { return fields_.get<ByName>().count(name); }

}  // namespace oxhttp
