#pragma once
// Header fields of a request or a response: (name, value) byte strings kept in
// the order they were added, and found by name without regard to letter case.
// Names compare as their classic-locale upper case (only a to z change),
// byte by byte as signed characters, a name that begins a longer one ordering
// first; fields of one name keep the order in which they were added.

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxhttp {

// The field through which a proxy states how it wants the client to
// authenticate; users look it up among a response's fields.
extern const std::string ProxyAuthenticateHeaderName;

// Orders header names as described above.
struct HeaderNameLess {
  bool operator()(std::string_view left, std::string_view right) const;
};

class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

 private:
  struct ByName {};
  using Container = boost::multi_index_container<
      Field, boost::multi_index::indexed_by<
                 boost::multi_index::sequenced<>,
                 boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByName>,
                                                        boost::multi_index::member<Field, std::string, &Field::first>,
                                                        HeaderNameLess>>>;

 public:
  using const_iterator = Container::const_iterator;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields);

  // Adds the field after all others.
  void add(std::string name, std::string value);
  // The values of every field of that name, in the order they were added;
  // empty when there is none.
  std::vector<std::string> values(std::string_view name) const;
  // The number of fields of that name.
  std::size_t count(std::string_view name) const;

  // The fields in the order they were added.
  const_iterator begin() const { return fields_.begin(); }
  const_iterator end() const { return fields_.end(); }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  void clear() { fields_.clear(); }

 private:
  Container fields_;
};

}  // namespace oxhttp
