#pragma once
// The network side's settings of the device (rather than of the person using
// it): the legacy encryption keys, the machine certificate, packet-size limits,
// the connection protocol, UDP hole-punching parameters, proxy
// auto-configuration and the manual online state, beside the transport keys of
// AsioSettings and the client and global keys of the bases.
//
// It is the authoritative copy of its values. The properties flagged 0x8 are
// sent to the other processes of the command channel (the GUI side and the
// per-session processes, mask 6) whenever they change here; a change coming
// back from a peer is applied only when the peer had seen the value in effect
// (its previous value equals the current one) and the property lacks 0x4;
// whatever happens, the peers are then told the value now in effect.
//
// One object per process, published with SetGlobalMachineSettings by the
// network start-up. The calls into the hub, the keep-alive client, the LAN
// accept servers, the master encryption and the statistics go through the
// services of IMachineSettingsServices.h and are skipped while a service is
// not registered.

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/settings/AsioSettings.h"
#include "core/settings/IMachineSettingsServices.h"

namespace oxhelper {
class StorageInterface;
}

namespace oxnetwork {

namespace MachineSettingsKeys {
inline constexpr wchar_t LastRouterPerformance[] = L"LastRouterPerformance";
inline constexpr wchar_t LastKeepalivePerformance[] = L"LastKeepalivePerformance";
inline constexpr wchar_t PK[] = L"PK";
inline constexpr wchar_t SK[] = L"SK";
inline constexpr wchar_t Certificate[] = L"Certificate";
inline constexpr wchar_t CertificateKey[] = L"CertificateKey";
inline constexpr wchar_t LastAsyncTimestamp[] = L"LastAsyncTimestamp";
inline constexpr wchar_t MaxPacketSizeWithPriorization[] = L"MaxPacketSizeWithPriorization";
inline constexpr wchar_t MaxHttpPacketSizeWithPriorization[] = L"MaxHttpPacketSizeWithPriorization";
inline constexpr wchar_t LimitForGetInsteadPost[] = L"LimitForGetInsteadPost";
inline constexpr wchar_t ForceUseHttp[] = L"ForceUseHttp";
inline constexpr wchar_t Temp_ProxyPasswordA[] = L"Temp\\ProxyPasswordA";
inline constexpr wchar_t Temp_ProxyPasswordW[] = L"Temp\\ProxyPasswordW";
inline constexpr wchar_t Temp_OptionsPasswordA[] = L"Temp\\OptionsPasswordA";
inline constexpr wchar_t Temp_OptionsPasswordW[] = L"Temp\\OptionsPasswordW";
inline constexpr wchar_t AllowedConnectionProtocols[] = L"AllowedConnectionProtocols";
inline constexpr wchar_t ConnectionProtocol[] = L"ConnectionProtocol";
inline constexpr wchar_t UDPMaxPunches[] = L"UDPMaxPunches";
inline constexpr wchar_t UDPPingVersion[] = L"UDPPingVersion";
inline constexpr wchar_t LastMACUsed[] = L"LastMACUsed";
inline constexpr wchar_t RemoteMonitoring_LastStates[] = L"RemoteMonitoring_LastStates";
inline constexpr wchar_t RemoteMonitoring_AckAccountIDs[] = L"RemoteMonitoring_AckAccountIDs";
inline constexpr wchar_t RemoteMonitoring_Timestamps[] = L"RemoteMonitoring_Timestamps";
inline constexpr wchar_t CairnmindAgentInstalledTimeout[] = L"CairnmindAgentInstalledTimeout";
inline constexpr wchar_t MonitoringV2InstallTimeoutMinutes[] = L"MonitoringV2InstallTimeoutMinutes";
inline constexpr wchar_t AntimalwareInstallTimeout[] = L"AntimalwareInstallTimeout";
inline constexpr wchar_t BackupInstallTimeout[] = L"BackupInstallTimeout";
inline constexpr wchar_t Temp_SecurityPasswordExported[] = L"Temp\\SecurityPasswordExported";
inline constexpr wchar_t Temp_MultiPwdMgmtPWDsExported[] = L"Temp\\MultiPwdMgmtPWDsExported";
inline constexpr wchar_t ProxyAutoList[] = L"ProxyAutoList";
inline constexpr wchar_t ConnectToDNSNames[] = L"ConnectToDNSNames";
inline constexpr wchar_t ManualOnlineState[] = L"ManualOnlineState";
// The device's address in the master's virtual network, from the login answer
// (IPv4 in a 32-bit number; memory only, like the UDP ping destinations).
inline constexpr wchar_t VPN_IP[] = L"VPN_IP";
// The digests of the session keys that version-1 negotiations accepted
// (16 bytes each, oldest first; network/session/AcceptedSessionKeys.h).
inline constexpr wchar_t AcceptedSessionKeys[] = L"AcceptedSessionKeys";
}  // namespace MachineSettingsKeys

class MachineSettings : public oxasiolib::AsioSettings {
 public:
  // Process types of the GUI side (2) and the per-session processes (4).
  static constexpr std::uint32_t kForwardProcessMask = 6;
  // The allowed connection protocols of this platform (1 | 8).
  static constexpr std::int32_t kPlatformAllowedConnectionProtocols = 9;
  // Largest stored form of one legacy private key.
  static constexpr std::uint32_t kMaxPrivateKeyLength = 1000;
  // The session-statistics entry that records a running LAN accept server.
  static constexpr int kLanAcceptServerStatistic = 15;

  using StorageFactory = std::function<std::shared_ptr<oxhelper::StorageInterface>()>;

  MachineSettings();
  ~MachineSettings() override;

  // Sets only a changed value (same alternative and contents count as equal:
  // nothing is stored, no signal fires, nothing is sent) and sends the new
  // value of a 0x8 property to the processes of mask 6. Unless memory only
  // (a value for this run, such as the launch settings file's), the value is
  // offered to the storage (the flags decide whether it is written).
  void SetProperty(const std::wstring& name, const SettingsValue& value, bool memoryOnly,
                   oxhelper::PropertyChangedBy changedBy) override;
  // Applies a peer's settings-change command (parameter 1 the name, 2/5 the
  // new value, 4/6 the sender's previous value) as described above. A value of
  // another type than the property's is not applied (logged at level 300); the
  // peers are told the value in effect.
  void ReceivedSetProperty(const oxhelper::BCommand& command) override;
  using AsioSettings::ReceivedSetProperty;

  // Loads the stored values (filter {a, b}), sets "Uses_CustomServer" from the
  // loaded "Gatewayname" (the flag itself is not stored), imports the
  // installer's exported password, keeps the version of the previous run in "PreviousVersion",
  // records the running version, makes sure "ClientIC" is set and loads or
  // renews the legacy keys. Returns the load's result.
  virtual int Initialize(std::uint32_t a, std::uint32_t b);
  bool IsSROOff() const override;

  void SendAllMachineSettings(const std::shared_ptr<IMachineSettingsPeer>& peer) const;
  void SynchroniseAllInternalMachineSettings(const std::shared_ptr<IMachineSettingsPeer>& peer) const;
  // Sends the current value of one property to the processes of the mask.
  void SendPropertyChange(const std::wstring& name, std::int32_t sessionId, std::uint32_t processMask) const;

  // The set hook of "Gatewayname": a built-in master host name counts as no
  // custom server (""); a new text is committed, sent to the peers, and
  // "Uses_CustomServer", "ConnectionProtocol", the master encryption and the
  // keep-alive connection follow it. A value that is not a string is logged and
  // ignored. Always false: the ordinary store of the set never runs.
  bool ModifySetFun_CustomServer(const std::wstring& name, const SettingsValue& proposed,
                                 const oxhelper::ISettings::CommitCallback& commit);

  // Starts the LAN accept servers when "General_DirectLAN" or "LanOnly" is
  // set, else stops them.
  void UpdateLanAcceptServer() const;
  void ConnectLanAcceptServerHandlers();
  // Copies "MIDAttractionGUIDBackup" into an empty "MIDAttractionGUID" and
  // empties the backup.
  void RestoreAttractionGUID();
  // Loads "PK"/"SK" into the legacy encryption; renews both when either is
  // missing or does not load.
  void SetPrivateKeysFromSettings();
  // A new legacy key pair, exported into "PK" and "SK" of the settings given.
  static void GenerateAndStoreKeys(const std::shared_ptr<MachineSettings>& settings);
  // Imports "Temp\SecurityPasswordExported" of the storage as the permanent password.
  void SetInstallerTempSettings(const std::shared_ptr<oxhelper::StorageInterface>& storage);
  // The first allowed protocol in the order 2, 1, 4, 8; 2 when none is allowed.
  int GetPreferredConnectionProtocol() const;

  // Tests and tools: the storage that Initialize opens (default: the system-wide
  // settings storage).
  void SetStorageFactory(StorageFactory factory);

 private:
  static void GenerateAndStoreKeysInto(MachineSettings& settings);
  std::shared_ptr<oxhelper::BCommand> MakeSettingsChangeCommand(const std::wstring& name,
                                                                const SettingsValue& value) const;
  void SendToPeer(const std::shared_ptr<IMachineSettingsPeer>& peer, std::uint32_t requiredBits,
                  std::uint32_t excludedBits, const wchar_t* notAuthenticatedText) const;
  void OnAlwaysOnlineChanged(const std::wstring& name, bool previous);
  void OnOwnIdChanged(int previous);
  void OnLanOnlyChanged(const std::wstring& name, bool previous);
  std::shared_ptr<oxhelper::StorageInterface> CreateStorage() const;

  bool m_sro = false;
  mutable std::mutex m_lanMutex;
  mutable std::mutex m_storageFactoryMutex;
  StorageFactory m_storageFactory;
  std::vector<boost::signals2::scoped_connection> m_connections;
  std::mutex m_connectionsMutex;
};

// The process-wide machine settings of the network side; null until the
// network start-up publishes them and again after it stops.
void SetGlobalMachineSettings(std::shared_ptr<MachineSettings> settings);
std::shared_ptr<MachineSettings> GetGlobalMachineSettings();

}  // namespace oxnetwork
