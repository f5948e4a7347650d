/*
 * Keeps the console's page addresses and log-on texts in step with the pushed configuration, and
 * builds the console's base address from the settings. Init ties OnDataChanged to the base
 * adapter's change notice; each notice runs Load, which stores the table and the two texts, sets
 * the flag and dispatches the pending request. The getters hand out copies, so a caller's string
 * stays valid when a later load replaces the stored one.
 */
#include "gui/backend/ConsoleURLAdapter.h"

#include <boost/format.hpp>

#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/ByteArrayHelper.h"
#include "core/runtime/CException.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/runtime/MainThreadCall.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"

namespace oxguibackend {
namespace {

// Entry 0 is the production console; then a development trunk, five release
// candidates, five playgrounds and two previews.
constexpr const wchar_t* kHostPrefixes[kConsoleHostPrefixCount] = {
    L"console",     L"trunk",       L"rc1",         L"rc2",         L"rc3",
    L"rc4",         L"rc5",         L"playground1", L"playground2", L"playground3",
    L"playground4", L"playground5", L"preview1",    L"preview2"};

}  // namespace

ConsoleURLAdapter::ConsoleURLAdapter(std::shared_ptr<oxconfiguration::ConfigurationHub> hub,
                                     boost::asio::io_context* service)
    : ConfigurationAdapter(kFeature, std::move(hub), service) {}

ConsoleURLAdapter::~ConsoleURLAdapter() = default;

ConsoleURLAdapter::KeyValueTypes ConsoleURLAdapter::GetKeyValueTypes() const {
  return {{kPageTableKey, oxconfiguration::ConfigurationValue::ByteArray},
          {kLogOnPathKey, oxconfiguration::ConfigurationValue::Text},
          {kLogOnQueryFormatKey, oxconfiguration::ConfigurationValue::Text}};
}

void ConsoleURLAdapter::Init() {
  const std::weak_ptr<ConsoleURLAdapter> weak =
      std::static_pointer_cast<ConsoleURLAdapter>(shared_from_this());
  // Qualified, since the class's own SetChangedCallback hides the base's and would store the step
  // as the pending request. It is set before Register so that a notice following the registration
  // finds it.
  ConfigurationAdapter::SetChangedCallback([weak] {
    if (const auto self = weak.lock()) self->OnDataChanged();
  });
  Register();
}

void ConsoleURLAdapter::SetChangedCallback(std::function<void()> callback) {
  // Destroying the old callback runs the destructors of what it captured; one that came back here
  // under the non-recursive mutex would deadlock.
  std::function<void()> replaced;
  {
    std::lock_guard lock(m_pendingMutex);
    replaced = std::exchange(m_pending, std::move(callback));
  }
  // `replaced` (and what it holds) goes after the lock.
}

std::wstring ConsoleURLAdapter::GetPageURL(const std::wstring& pageKey) const {
  std::lock_guard lock(m_tableMutex);
  const auto it = m_pages.find(pageKey);
  return it == m_pages.end() ? std::wstring() : it->second;
}

// The hub is read and the text converted before the lock, which covers only the store and the copy
// returned. The fallback stands in for an absent key only: a text present but empty is stored
// empty, and its getter then reads the hub again at the next call.
std::wstring ConsoleURLAdapter::LoadText(std::uint32_t key, const wchar_t* fallback, std::mutex& mutex,
                                         std::wstring& stored) {
  std::string text;
  const bool present = TryGetStringValue(key, text);
  const std::wstring value = present ? oxhelper::Utf82WString(text, false) : std::wstring(fallback);
  std::lock_guard lock(mutex);
  stored = value;
  return stored;
}

std::wstring ConsoleURLAdapter::GetLogOnPath() {
  {
    // The block releases the mutex before LoadText, which locks the same one.
    std::lock_guard lock(m_pathMutex);
    if (!m_logOnPath.empty()) return m_logOnPath;
  }
  return LoadText(kLogOnPathKey, kDefaultLogOnPath, m_pathMutex, m_logOnPath);
}

std::wstring ConsoleURLAdapter::GetLogOnQueryFormat() {
  {
    std::lock_guard lock(m_formatMutex);
    if (!m_logOnQueryFormat.empty()) return m_logOnQueryFormat;
  }
  return LoadText(kLogOnQueryFormatKey, kDefaultLogOnQueryFormat, m_formatMutex, m_logOnQueryFormat);
}

void ConsoleURLAdapter::LoadPageTable() {
  oxhelper::ByteArrayTuple list;
  // Without the key the earlier table stays; a list with no usable record empties it.
  if (!TryGetBytesValue(kPageTableKey, list)) return;
  // Every record is parsed before the table changes: a list that fails
  // leaves the table as it was.
  const std::vector<oxhelper::BCommand> records =
      oxhelper::ByteArrayHelper::ByteArrayTupleToVector<oxhelper::BCommand>(
          list, [](const std::uint8_t* bytes, std::uint32_t length) {
            return oxhelper::ByteArrayHelper::DeserializeCommand(bytes, length);
          })
          .second;
  std::map<std::wstring, std::wstring> pages;
  for (const oxhelper::BCommand& record : records) {
    if (record.GetCommandClass() != kPageRecordClass || record.GetCommandType() != kPageRecordType) continue;
    const auto key = record.GetParamStringA(0);
    if (key.first == 0) continue;
    // The last record with a key wins: "a" with x, then "a" with y, leaves y.
    pages[oxhelper::Utf82WString(key.second, false)] = oxhelper::Utf82WString(record.GetParamStringA(1).second, false);
  }
  std::lock_guard lock(m_tableMutex);
  // Readers find the old table or the new one, not a mix. `pages` was declared before the lock, so
  // the old entries are freed after its release.
  m_pages.swap(pages);
}

void ConsoleURLAdapter::Load() {
  LoadPageTable();
  LoadText(kLogOnQueryFormatKey, kDefaultLogOnQueryFormat, m_formatMutex, m_logOnQueryFormat);
  LoadText(kLogOnPathKey, kDefaultLogOnPath, m_pathMutex, m_logOnPath);
  // Set after the values, so that whoever reads true finds this load's results in place.
  m_loaded.store(true);
  std::function<void()> pending;
  {
    std::lock_guard lock(m_pendingMutex);
    // Taken out under the lock, so that a request is dispatched once; dispatched after it, so that
    // a request calling SetChangedCallback does not block on the mutex.
    pending = std::exchange(m_pending, nullptr);
  }
  if (pending) oxshared::MainThreadCall::Dispatch(std::move(pending));
}

void ConsoleURLAdapter::OnDataChanged() {
  try {
    Load();
  } catch (const oxhelper::CException& e) {
    oxhelper::LogException(L"ConsoleURLAdapter: the console addresses did not load", e);
  }
}

const wchar_t* ConsoleHostPrefixLabel(std::uint32_t index) {
  return index < kConsoleHostPrefixCount ? kHostPrefixes[index] : kHostPrefixes[0];
}

std::wstring GetConsoleHostPrefix(const oxhelper::ISettings* settings) {
  std::shared_ptr<oxclientbase::ClientSettings> held;
  if (!settings) {
    // `held` keeps the shared settings alive while the raw pointer is used below.
    held = UserSettingsInstance.Get();
    settings = held.get();
  }
  const std::uint32_t index = settings ? settings->GetUInt(oxshared::UserSettingsKeys::ConsoleUrlPrefix) : 0;
  // 2 gives "rc1" and 13 "preview2"; 14 gives "console".
  return (index >= 1 && index < kConsoleHostPrefixCount) ? kHostPrefixes[index] : kHostPrefixes[0];
}

std::wstring GetConsoleBaseURL(const oxhelper::ISettings* settings) {
  const std::wstring format = oxhelper::LoadLocalizedString(std::string_view("IDS_CONSOLE_URL_PREFIX"));
  try {
    // Boost throws for a malformed text and for one that takes no argument or more than one. With
    // both "%1%" and "%2%" in the text the two tries throw, and it comes back unfilled.
    return (boost::wformat(format) % GetConsoleHostPrefix(settings)).str();
  } catch (const boost::io::format_error& e) {
    oxhelper::LogException(L"GetConsoleBaseURL(): formatting the console address failed", e);
  }
  try {
    return (boost::wformat(format) % kHostPrefixes[0]).str();
  } catch (const boost::io::format_error&) {
    // A text that takes no one argument: the text as it is.
    return format;
  }
}

}  // namespace oxguibackend
