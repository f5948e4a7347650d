/*
 * Keeps an ordered list of proxies to try, with a position that marks the current one. The
 * constructor fills it from the settings; commands replace the explicit entry or append remembered
 * ones, a failed attempt moves the position on, and a proxy that worked moves to the front.
 * m_mutex guards list, position and explicit proxy, and is released before the settings are
 * written, the keep-alive is told or the list is stored. Remembered entries go back to the
 * settings as text with an encrypted password. One configuration at a time is published to the
 * whole process.
 */
#include "network/connectivity/CProxyConfiguration.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include <boost/format.hpp>

#include "core/commands/BCommand.h"
#include "core/runtime/Base64.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/MachineSettings.h"
#include "encryption/crypto/CEncryption.h"
#include "transport/keepalive/ProcessWideSlot.h"
#include "platform/LittleEndian.h"

namespace oxnetwork {

namespace {

using oxclientbase::ProxyInfo;

// Swapped and read atomically, so a reader gets its own shared pointer and can go on using a
// configuration that is replaced meanwhile.
std::atomic<std::shared_ptr<CProxyConfiguration>> g_currentProxyConfiguration;

// The types the one settings entry of the list can have. Preferred and remembered entries lie
// outside this set, so replacing the settings entry leaves them in place.
bool IsSettingsProxyType(std::int32_t type) {
  return type == ProxyInfo::kTypeDirect || type == ProxyInfo::kTypeAutomatic || type == ProxyInfo::kTypeManual;
}

void LogInvalidProxyType(std::int32_t type) {
  oxhelper::LogFormatted(boost::wformat(L"CProxyConfiguration::SetExplicitProxy: invalid proxy type %1%") % type, 400);
}

}  // namespace

void SetKeepAliveProxyControl(std::shared_ptr<IKeepAliveProxyControl> control) {
  oxasiolib::ProcessWideSlot<IKeepAliveProxyControl>::Set(std::move(control));
}

std::shared_ptr<IKeepAliveProxyControl> GetKeepAliveProxyControl() {
  return oxasiolib::ProcessWideSlot<IKeepAliveProxyControl>::Get();
}

// Builds the list from the back of the priority order: the settings entry first, the remembered
// entries appended behind it, and the preferred one put in front last. The result is tried as
// preferred, explicit, remembered. Without settings, only the preferred entry can be present.
CProxyConfiguration::CProxyConfiguration(std::shared_ptr<oxhelper::ISettings> settings, Entry preferred)
    : m_settings(std::move(settings)) {
  namespace GK = oxhelper::GlobalSettingsKeys;
  namespace CK = oxclientbase::ClientSettingsKeys;
  if (m_settings) {
    const std::wstring proxyIp = m_settings->GetString(GK::Proxy_IP);
    const std::int32_t type = m_settings->GetInt(GK::Proxy_Type);
    const std::optional<std::uint16_t> port = oxhelper::ParsePortSuffix(proxyIp);
    const bool apply = proxyIp.empty() ? static_cast<std::uint32_t>(type) <= 2u
                                       : (type < 2 || (type == ProxyInfo::kTypeManual && port.has_value()));
    if (apply) {
      SetExplicitProxy(type, oxhelper::NormalizeIPv6Address(proxyIp), port.value_or(0),
                       m_settings->GetString(GK::ProxyUsername), m_settings->GetString(CK::ProxyPasswordAES));
    }
    LoadAutoList();
  }
  std::lock_guard lock(m_mutex);
  if (preferred) {
    // This changes the caller's own object, since the list shares it instead of copying it.
    preferred->type = ProxyInfo::kTypePreferred;
    oxhelper::LogFormatted(boost::wformat(L"ProxyConfiguration: preferred proxy ip=%1%:%2%, user=%3%") %
                               preferred->host % preferred->port % preferred->user.value_or(std::wstring()),
                           100);
    m_entries.insert(m_entries.begin(), std::move(preferred));
  }
  m_position = 0;
}

CProxyConfiguration::~CProxyConfiguration() {
  m_settingsEvent.Set(kConfigurationReleased, 1);
}

// Reads back what StoreAutoList wrote, one text per proxy in the form address, user, password.
// Parsing and decrypting happen on a local list, and the lock is taken just for the append. One
// bad text is skipped without losing the others.
void CProxyConfiguration::LoadAutoList() {
  const std::vector<std::wstring> texts = m_settings->GetStringVector(MachineSettingsKeys::ProxyAutoList);
  std::vector<Entry> loaded;
  for (const std::wstring& text : texts) {
    const std::vector<std::wstring> fields = oxhelper::SplitAtEvery(text, L';');
    if (fields.size() != 3) {
      oxhelper::LogFormatted(boost::wformat(L"CProxyConfiguration::CProxyConfiguration() invalid stored value %1%") %
                                 text,
                             300);
      continue;
    }
    const std::optional<std::uint16_t> port = oxhelper::ParsePortSuffix(fields[0]);
    if (!port) continue;
    auto entry = std::make_shared<ProxyInfo>();
    entry->type = ProxyInfo::kTypeRemembered;
    entry->host = oxhelper::NormalizeIPv6Address(fields[0]);
    entry->port = *port;
    entry->user = fields[1];
    entry->password = DecodePassword(fields[2]);
    // The flag has no field of its own in the text. It is derived from the credentials, so that
    // the next StoreAutoList writes them again instead of dropping them.
    entry->storeCredentials = !entry->user->empty() || !entry->password->empty();
    loaded.push_back(std::move(entry));
  }
  std::lock_guard lock(m_mutex);
  m_entries.insert(m_entries.end(), loaded.begin(), loaded.end());
}

// The caller must hold m_mutex. A refused type returns before anything is touched; otherwise the
// old settings entry is removed first, so the list does not collect several of them.
bool CProxyConfiguration::ApplyExplicitProxyLocked(std::int32_t type, const std::wstring& host, std::uint16_t port,
                                                   const std::wstring& user, const std::wstring& password) {
  if (!IsSettingsProxyType(type)) return false;
  const auto settingsEntry = std::find_if(m_entries.begin(), m_entries.end(),
                                          [](const Entry& entry) { return IsSettingsProxyType(entry->type); });
  if (settingsEntry != m_entries.end()) m_entries.erase(settingsEntry);
  Entry entry;
  if (type == ProxyInfo::kTypeManual) {
    entry = std::make_shared<ProxyInfo>();
    entry->type = ProxyInfo::kTypeManual;
    entry->host = host;
    entry->port = port;
    entry->user = user;
    entry->password = password;
    // The list and m_explicitProxy share one object, so credentials changed by UpdateProxy show up
    // in both. The automatic branch leaves m_explicitProxy as it was; GetCurrentProxy reads it
    // just for the direct and manual types.
    m_explicitProxy = entry;
  } else if (type == ProxyInfo::kTypeAutomatic) {
    entry = std::make_shared<ProxyInfo>(ProxyInfo::Automatic());
  } else {
    entry = std::make_shared<ProxyInfo>(ProxyInfo::Direct());
    m_explicitProxy = entry;
  }
  m_entries.insert(m_entries.begin(), std::move(entry));
  // The new entry is at the front, so the search starts over there instead of at a position that
  // belonged to the old order.
  m_position = 0;
  return true;
}

void CProxyConfiguration::SetExplicitProxy(std::int32_t type, const std::wstring& host, std::uint16_t port,
                                           const std::wstring& user, const std::wstring& password) {
  ProxyInfo first;
  {
    std::lock_guard lock(m_mutex);
    if (!ApplyExplicitProxyLocked(type, host, port, user, password)) {
      LogInvalidProxyType(type);
      return;
    }
    // Copied under the lock, so that the keep-alive can be told after its release; code called
    // from there may then query this configuration without blocking on m_mutex.
    first = *m_entries.front();
  }
  NotifyKeepAlive(first);
}

// The proxy is set before the reconnect, so that the new connection goes through it. With no
// control registered, the configuration still changes and nobody is told. Must be called without
// m_mutex held.
void CProxyConfiguration::NotifyKeepAlive(const ProxyInfo& first) {
  if (const auto control = GetKeepAliveProxyControl()) {
    control->SetProxy(ToProxyOptions(first));
    control->DoReconnect(false);
  }
}

// Handles two forms of the command, told apart by parameter 2. If it is there, parameters 2 to 6
// describe one explicit proxy; if not, parameter 1 lists proxies to remember. The settings event
// is set at the end in both cases, even when nothing was changed.
void CProxyConfiguration::ApplyProxySettings(const oxhelper::BCommand& command) {
  namespace GK = oxhelper::GlobalSettingsKeys;
  namespace CK = oxclientbase::ClientSettingsKeys;
  const auto type = command.GetParamInt(2);
  if (type.first != 0) {
    const std::wstring host = command.GetParamString(3).second;
    const auto port = static_cast<std::uint16_t>(command.GetParamInt16(4).second);
    const std::wstring user = command.GetParamString(5).second;
    const std::wstring password = command.GetParamString(6).second;
    if (port != 0 || host.empty()) {
      // A type the configuration refuses is not stored either: it would drop
      // the settings entry at every later start.
      if (IsSettingsProxyType(type.second) && m_settings) {
        m_settings->SetProperty(GK::Proxy_Type, SettingsValue(type.second), false, oxhelper::ChangedByLogic);
        m_settings->SetProperty(GK::ProxyUsername, SettingsValue(user), false, oxhelper::ChangedByLogic);
        m_settings->SetProperty(CK::ProxyPasswordAES, SettingsValue(password), false, oxhelper::ChangedByLogic);
        if (!host.empty()) {
          m_settings->SetProperty(GK::Proxy_IP, SettingsValue(oxhelper::MakeHostPortString(host, port)), false,
                                  oxhelper::ChangedByLogic);
        }
      }
      // Comes after the settings are written, because it triggers the reconnect and
      // GetCurrentProxy takes the type from the settings.
      SetExplicitProxy(type.second, host, port, user, password);
    }
  } else {
    const std::vector<std::wstring> texts = command.GetParamVectorOfString(1).second;
    bool appended = false;
    {
      std::lock_guard lock(m_mutex);
      for (const std::wstring& text : texts) {
        const std::wstring host = oxhelper::NormalizeIPv6Address(text);
        const std::optional<std::uint16_t> port = oxhelper::ParsePortSuffix(text);
        // An address without a port is useless and skipped; a text whose host is empty goes on,
        // with port 0 if it has none.
        if (!host.empty() && !port) continue;
        const std::uint16_t portValue = port.value_or(0);
        const bool known = std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
          return entry->type == ProxyInfo::kTypeRemembered && entry->port == portValue &&
                 (host.empty() || entry->host == host);
        });
        if (known) continue;
        auto entry = std::make_shared<ProxyInfo>();
        entry->type = ProxyInfo::kTypeRemembered;
        entry->host = host;
        entry->port = portValue;
        entry->user = std::wstring();
        entry->password = std::wstring();
        m_entries.push_back(std::move(entry));
        appended = true;
      }
    }
    // StoreAutoList locks m_mutex itself, so it has to wait until the block above has released it.
    if (appended) StoreAutoList();
  }
  m_settingsEvent.Set(kSettingsChanged, 1);
}

// Returns a copy, so later changes to the list do not reach the caller. The settings are read
// before the lock is taken. While the manual proxy is forced, the position plays no part and
// SelectNextProxy does not change the answer.
ProxyInfo CProxyConfiguration::GetCurrentProxy() const {
  namespace GK = oxhelper::GlobalSettingsKeys;
  namespace CK = oxclientbase::ClientSettingsKeys;
  std::int32_t type = 0;
  bool forceManual = false;
  if (m_settings) {
    type = m_settings->GetInt(GK::Proxy_Type);
    forceManual = m_settings->GetBool(CK::ForceManualProxy);
  }
  std::lock_guard lock(m_mutex);
  if ((type == ProxyInfo::kTypeDirect || type == ProxyInfo::kTypeManual) && forceManual) {
    // Forced without an explicit proxy (a manual proxy without port): keep
    // the callers on a direct connection.
    return m_explicitProxy ? *m_explicitProxy : ProxyInfo::NoUsable();
  }
  // Reached with an empty list, or after SelectNextProxy has gone past the last entry.
  if (m_position >= m_entries.size()) return ProxyInfo::NoUsable();
  return *m_entries[m_position];
}

std::optional<oxhelper::ProxyOptions> CProxyConfiguration::GetProxyOptions() const {
  return ToProxyOptions(GetCurrentProxy());
}

void CProxyConfiguration::SelectNextProxy() {
  std::lock_guard lock(m_mutex);
  // The position may equal the list size, which marks the end of a round. With two entries it runs
  // 0, 1, 2, 0: at 2 GetCurrentProxy reports no usable proxy, and the next call starts again at
  // the front.
  m_position = m_position >= m_entries.size() ? 0 : m_position + 1;
}

// Makes the given proxy the first choice and stores the remembered entries in their new order. An
// unknown proxy leaves the order alone, but the position still returns to 0 and the list is still
// stored.
void CProxyConfiguration::UpdateWorkingProxy(const ProxyInfo& info) {
  bool found = false;
  {
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& entry) { return entry->IsSameEntry(info); });
    if (it != m_entries.end()) {
      // Moves the one entry to the front and keeps the order of the rest: A, B, C with C working
      // becomes C, A, B.
      std::rotate(m_entries.begin(), it, it + 1);
      found = true;
    }
    m_position = 0;
  }
  if (!found) {
    oxhelper::LogFormatted(boost::wformat(L"CProxyConfiguration::UpdateWorkingProxy couldn't find proxy %1%:%2% "
                                          L"(type %3%), cannot store updated credentials") %
                               info.host % info.port % info.type,
                           300);
  }
  StoreAutoList();
}

// Changes the credentials in memory only, without touching order or position. For a remembered
// entry they reach the settings with the next StoreAutoList, and only if storeCredentials is set.
void CProxyConfiguration::UpdateProxy(const ProxyInfo& info) {
  bool found = false;
  {
    std::lock_guard lock(m_mutex);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& entry) { return entry->IsSameEntry(info); });
    if (it != m_entries.end()) {
      (*it)->storeCredentials = info.storeCredentials;
      (*it)->user = info.user;
      (*it)->password = info.password;
      found = true;
    }
  }
  if (!found) {
    oxhelper::LogFormatted(boost::wformat(L"CProxyConfiguration::UpdateProxy couldn't find proxy %1%:%2% (type %3%), "
                                          L"cannot store updated credentials") %
                               info.host % info.port % info.type,
                           300);
  }
}

// Must be called without m_mutex held, as it takes the lock itself. It copies the remembered
// entries under the lock, then encrypts and writes them outside it.
void CProxyConfiguration::StoreAutoList() {
  std::vector<ProxyInfo> remembered;
  {
    std::lock_guard lock(m_mutex);
    for (const Entry& entry : m_entries) {
      if (entry->type == ProxyInfo::kTypeRemembered) remembered.push_back(*entry);
    }
  }
  std::vector<std::wstring> texts;
  texts.reserve(remembered.size());
  for (const ProxyInfo& entry : remembered) {
    std::wstring text = oxhelper::MakeHostPortString(entry.host, entry.port);
    text += L';';
    // Both separators are written even without credentials, because LoadAutoList insists on three
    // fields.
    if (entry.storeCredentials && entry.user) text += *entry.user;
    text += L';';
    if (entry.storeCredentials && entry.password) text += EncodePassword(*entry.password);
    texts.push_back(std::move(text));
  }
  if (m_settings) {
    m_settings->SetProperty(MachineSettingsKeys::ProxyAutoList, SettingsValue(std::move(texts)), false,
                            oxhelper::ChangedByLogic);
  }
}

std::vector<ProxyInfo> CProxyConfiguration::GetEntries() const {
  std::lock_guard lock(m_mutex);
  std::vector<ProxyInfo> entries;
  for (const Entry& entry : m_entries) entries.push_back(*entry);
  return entries;
}

std::size_t CProxyConfiguration::GetCurrentPosition() const {
  std::lock_guard lock(m_mutex);
  return m_position;
}

// Writes each character as four bytes, lowest first, so the format does not depend on the size of
// wchar_t, and ends with a zero character. "ab" becomes 61 00 00 00 62 00 00 00 00 00 00 00 before
// encryption. An empty password stays an empty field.
std::wstring CProxyConfiguration::EncodePassword(const std::wstring& password) {
  if (password.empty()) return {};
  std::vector<std::uint8_t> bytes;
  bytes.reserve((password.size() + 1) * 4);
  auto append = [&bytes](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  for (wchar_t c : password) append(static_cast<std::uint32_t>(c));
  append(0);
  const oxhelper::CByteArrayWrapper encrypted =
      oxhelper::CEncryption::AESEncrypt(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return encrypted.ToBase64W();
}

// Reverses EncodePassword. Text of an unusable length gives an empty password rather than an
// error, so the proxy entry itself still loads.
std::wstring CProxyConfiguration::DecodePassword(const std::wstring& stored) {
  if (stored.empty()) return {};
  const oxhelper::ByteArrayTuple decoded = oxhelper::Base64Decode(std::wstring_view(stored));
  // AES in CBC mode is defined for whole blocks only.
  if (decoded.first == 0 || decoded.first % 16 != 0) return {};
  const oxhelper::CByteArrayWrapper plain = oxhelper::CEncryption::AESDecrypt(decoded.second.get(), decoded.first);
  const auto length = static_cast<std::size_t>(plain.GetSize());
  if (length == 0 || length % 4 != 0) return {};
  std::vector<std::uint8_t> bytes(plain.GetBuffer().get(), plain.GetBuffer().get() + length);
  // Forces a zero character at the end whatever the decryption produced: 12 bytes give at most two
  // characters.
  std::fill(bytes.end() - 4, bytes.end(), 0);
  std::wstring password;
  for (std::size_t i = 0; i + 4 <= length; i += 4) {
    const std::uint32_t value = oxplatform::GetUInt32LE(&bytes[i]);
    if (value == 0) break;
    password.push_back(static_cast<wchar_t>(value));
  }
  return password;
}

void SetCurrentProxyConfiguration(std::shared_ptr<CProxyConfiguration> configuration) {
  // The previous configuration is released here, outside any lock.
  std::shared_ptr<CProxyConfiguration> previous = g_currentProxyConfiguration.exchange(std::move(configuration));
}

std::shared_ptr<CProxyConfiguration> GetCurrentProxyConfiguration() { return g_currentProxyConfiguration.load(); }

// Gives no options when no configuration is set. The local shared pointer keeps the configuration
// alive through the call, even if it is replaced at that moment.
std::optional<oxhelper::ProxyOptions> GetCurrentProxyOptions() {
  const auto configuration = GetCurrentProxyConfiguration();
  if (!configuration) return std::nullopt;
  return configuration->GetProxyOptions();
}

}  // namespace oxnetwork
