#pragma once
// The network side's proxy configuration: the ordered entries to try (the
// preferred proxy, the entry of the proxy settings, the remembered proxies),
// the position of the one in use and the explicit proxy that
// "ForceManualProxy" selects. Built from the settings each time the network
// side goes online and published as the current configuration; while none is
// published the network side is offline.
//
// One mutex guards entries, position and explicit proxy; settings are read
// and written, and the keep-alive client told, outside it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/CEvent.h"
#include "core/runtime/ProxyOptions.h"
#include "network/connectivity/ProxyInfo.h"

namespace oxhelper {
class BCommand;
class ISettings;
}  // namespace oxhelper

namespace oxnetwork {

// What the proxy configuration asks of the keep-alive client when the
// explicit proxy changes: take the proxy for its master requests, then
// reconnect (without forcing a new login).
class IKeepAliveProxyControl {
 public:
  virtual ~IKeepAliveProxyControl() = default;
  virtual void SetProxy(const std::optional<oxhelper::ProxyOptions>& proxy) = 0;
  virtual void DoReconnect(bool forceNewLogin) = 0;
};
// Registration by the keep-alive client; null removes it.
void SetKeepAliveProxyControl(std::shared_ptr<IKeepAliveProxyControl> control);
std::shared_ptr<IKeepAliveProxyControl> GetKeepAliveProxyControl();

class CProxyConfiguration {
 public:
  using Entry = std::shared_ptr<oxclientbase::ProxyInfo>;

  // Settings event states.
  static constexpr std::int32_t kSettingsChanged = 1;
  static constexpr std::int32_t kConfigurationReleased = 4;

  // Builds the entries from the settings; a preferred proxy (handed to the
  // network start) becomes type 4 and goes first.
  explicit CProxyConfiguration(std::shared_ptr<oxhelper::ISettings> settings, Entry preferred = {});
  ~CProxyConfiguration();
  CProxyConfiguration(const CProxyConfiguration&) = delete;
  CProxyConfiguration& operator=(const CProxyConfiguration&) = delete;

  // Replaces the entry of type 0, 1 or 2 with one of the given type at the
  // front. Any other type is refused (logged) and changes nothing.
  void SetExplicitProxy(std::int32_t type, const std::wstring& host, std::uint16_t port, const std::wstring& user,
                        const std::wstring& password);
  // The user interface's proxy command: parameter 2 present sets the proxy
  // settings (2 type, 3 host, 4 port, 5 user, 6 password); otherwise
  // parameter 1 lists "host:port" texts to remember.
  void ApplyProxySettings(const oxhelper::BCommand& command);

  // The entry to use now; the type -1 entry when none.
  oxclientbase::ProxyInfo GetCurrentProxy() const;
  std::optional<oxhelper::ProxyOptions> GetProxyOptions() const;
  void SelectNextProxy();
  // The proxy that worked moves to the front; the remembered list is stored.
  void UpdateWorkingProxy(const oxclientbase::ProxyInfo& info);
  // Copies credentials and the store flag into the same entry.
  void UpdateProxy(const oxclientbase::ProxyInfo& info);
  // Writes the remembered entries to "ProxyAutoList".
  void StoreAutoList();

  // Copies of the entries in order, and the current position.
  std::vector<oxclientbase::ProxyInfo> GetEntries() const;
  std::size_t GetCurrentPosition() const;
  oxhelper::CEvent& GetSettingsEvent() { return m_settingsEvent; }

  // The stored form of a password: UTF-32 characters and a zero character,
  // AES under the built-in key, Base64. Empty for an empty password.
  static std::wstring EncodePassword(const std::wstring& password);
  // The reverse; a text that does not decode to whole blocks gives empty.
  static std::wstring DecodePassword(const std::wstring& stored);

 private:
  // Builds the new settings entry; false for a refused type.
  bool ApplyExplicitProxyLocked(std::int32_t type, const std::wstring& host, std::uint16_t port,
                                const std::wstring& user, const std::wstring& password);
  void NotifyKeepAlive(const oxclientbase::ProxyInfo& first);
  void LoadAutoList();

  std::shared_ptr<oxhelper::ISettings> m_settings;
  mutable std::mutex m_mutex;
  std::vector<Entry> m_entries;
  std::size_t m_position = 0;
  Entry m_explicitProxy;
  oxhelper::CEvent m_settingsEvent;
};

// The process-wide current configuration; empty while offline.
void SetCurrentProxyConfiguration(std::shared_ptr<CProxyConfiguration> configuration);
std::shared_ptr<CProxyConfiguration> GetCurrentProxyConfiguration();
// GetProxyOptions of the current configuration; empty (direct) while offline.
std::optional<oxhelper::ProxyOptions> GetCurrentProxyOptions();

}  // namespace oxnetwork
