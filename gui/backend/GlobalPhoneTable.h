#pragma once
// The GUI backend's phone table: the current list of telephone entries per
// country, a request-result signal and a table signal. Country names are
// shown through text ids that carry the international calling code; the
// country list maps the calling code to that id (the code "-2" stands for
// all other countries).
//
// This product requests no table and emits neither signal: the object is
// made empty at start with a weak reference to the GUI side's endpoint and
// kept as it is until the stop. How a table would be requested and
// delivered, the entries' fields and the result's values are not defined
// here.
//
// Threads: any. One mutex guards the table, the flag and the value, and
// nothing is called under it. Must be owned by a shared pointer.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/signals2/signal.hpp>

namespace oxinterprocessbase {
class InterProcessBase;
}

namespace oxhelper::PhoneWidgetType {
// One country's telephone entries.
struct CountryPhoneData {};
}  // namespace oxhelper::PhoneWidgetType

namespace oxguibackend {

// The outcome of a table request.
struct PhoneTableRequestResult {};

class GlobalPhoneTable : public std::enable_shared_from_this<GlobalPhoneTable> {
 public:
  using Table = std::list<oxhelper::PhoneWidgetType::CountryPhoneData>;
  using RequestResultSignal = boost::signals2::signal<void(PhoneTableRequestResult)>;
  using TableSignal = boost::signals2::signal<void(std::shared_ptr<Table>)>;
  // Calling code -> text id of the country's name, ordered as plain strings.
  using CountryList = std::map<std::wstring, std::string>;

  explicit GlobalPhoneTable(std::weak_ptr<oxinterprocessbase::InterProcessBase> endpoint);
  GlobalPhoneTable(const GlobalPhoneTable&) = delete;
  GlobalPhoneTable& operator=(const GlobalPhoneTable&) = delete;
  virtual ~GlobalPhoneTable();

  // The twenty countries, built once.
  static const CountryList& GetCountryList();

  RequestResultSignal& GetRequestResultSignal() { return m_requestResultSignal; }
  TableSignal& GetTableSignal() { return m_tableSignal; }

  // The current table (none until one is delivered), the flag and the value.
  std::shared_ptr<const Table> GetTable() const;
  bool GetFlag() const;
  std::uint32_t GetValue() const;
  std::weak_ptr<oxinterprocessbase::InterProcessBase> GetEndpoint() const { return m_endpoint; }

 private:
  const std::weak_ptr<oxinterprocessbase::InterProcessBase> m_endpoint;
  mutable std::mutex m_mutex;
  std::shared_ptr<Table> m_table;  // under m_mutex; none at first
  bool m_flag = false;             // under m_mutex
  std::uint32_t m_value = 0;       // under m_mutex
  RequestResultSignal m_requestResultSignal;
  TableSignal m_tableSignal;
};

}  // namespace oxguibackend
