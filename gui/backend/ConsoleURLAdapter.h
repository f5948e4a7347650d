#pragma once
// The addresses of the web console's pages, as the server side pushes them
// in configuration feature 9: key 1 the page table (a list of records, each
// a command of class 52, type 1 with the page key in parameter 0 and the
// address in parameter 1, UTF-8), key 2 the log-on path and key 3 the
// log-on query format (texts). The adapter loads them whenever the feature's
// data change and, once loaded, hands the one pending request of the console
// launcher to the main thread.
//
// A load that fails (a list that does not split into records, a record that
// does not parse) changes nothing: not the table, not the texts, not the
// flag, and a pending request stays pending; the failure is logged at 300.
//
// Threads: each of the three values has its own mutex, taken only around its
// own read or write; nothing is called under any of them. The loaded flag
// goes from false to true once.
//
// The console's base address is the text "IDS_CONSOLE_URL_PREFIX" with one
// placeholder for the host prefix, which the client setting
// "ConsoleUrlPrefix" picks from a fixed table of fourteen labels.

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/ConfigurationAdapter.h"

namespace oxhelper {
class ISettings;
}

namespace oxguibackend {

// The texts used while the server side gave none.
inline constexpr wchar_t kDefaultLogOnPath[] = L"Account/LogOnWithToken?";
inline constexpr wchar_t kDefaultLogOnQueryFormat[] = L"%1%user=%2%&token=%3%&tokenId=%4%&lng=%5%";

class ConsoleURLAdapter : public oxconfiguration::ConfigurationAdapter {
 public:
  static constexpr oxconfiguration::FeatureID kFeature = 9;
  static constexpr std::uint32_t kPageTableKey = 1;
  static constexpr std::uint32_t kLogOnPathKey = 2;
  static constexpr std::uint32_t kLogOnQueryFormatKey = 3;
  static constexpr std::uint8_t kPageRecordClass = 52;
  static constexpr std::uint8_t kPageRecordType = 1;

  // `service`: where the hub's change notice runs; the shared I/O service when null.
  explicit ConsoleURLAdapter(std::shared_ptr<oxconfiguration::ConfigurationHub> hub,
                             boost::asio::io_context* service = nullptr);
  ~ConsoleURLAdapter() override;

  KeyValueTypes GetKeyValueTypes() const override;

  // Sets the load step as the change notice and registers the feature; once,
  // while held by a shared pointer.
  void Init();
  bool IsLoaded() const { return m_loaded.load(); }
  // The pending request, run on the main thread after the next load (a later
  // call replaces an earlier one).
  void SetChangedCallback(std::function<void()> callback);

  // The page's address; "" when the table has none.
  std::wstring GetPageURL(const std::wstring& pageKey) const;
  // The stored text; while it is empty, read again from the hub's data (the
  // default when the key has no text).
  std::wstring GetLogOnPath();
  std::wstring GetLogOnQueryFormat();

  // The load step: the page table (only after every record parsed), the
  // query format, the path, the flag, then the pending request. Throws
  // oxhelper::CException for a list that does not split or a record that
  // does not parse, having changed nothing.
  void Load();

 private:
  void LoadPageTable();
  std::wstring LoadText(std::uint32_t key, const wchar_t* fallback, std::mutex& mutex, std::wstring& stored);
  void OnDataChanged();

  std::atomic<bool> m_loaded{false};
  mutable std::mutex m_pathMutex;
  std::wstring m_logOnPath;
  mutable std::mutex m_formatMutex;
  std::wstring m_logOnQueryFormat;
  mutable std::mutex m_tableMutex;
  std::map<std::wstring, std::wstring> m_pages;
  std::mutex m_pendingMutex;
  std::function<void()> m_pending;
};

// The number of host prefixes and the label of each (entry 0 the production console's).
inline constexpr std::uint32_t kConsoleHostPrefixCount = 14;
const wchar_t* ConsoleHostPrefixLabel(std::uint32_t index);
// The label that "ConsoleUrlPrefix" picks (1 to 13; any other value entry 0)
// of the settings given, else of the GUI's user settings.
std::wstring GetConsoleHostPrefix(const oxhelper::ISettings* settings = nullptr);
// "IDS_CONSOLE_URL_PREFIX" filled with the host prefix; on a format error
// (logged at 300) filled with entry 0, and the text as it is when that fails too.
std::wstring GetConsoleBaseURL(const oxhelper::ISettings* settings = nullptr);

}  // namespace oxguibackend
