#pragma once
// The settings of the transport layer: listen addresses, connection limits, the
// accept server's denial-of-service limits, chunk sizes of keep-alive and
// remote sessions, command acknowledgement, client certificates and UDP
// options. It sits between the client settings and the machine settings; the
// application makes no object of it other than the machine settings, so its
// keys live in the one machine-settings object (kind {1, 0}).
//
// The four values that carriers read on every send are mirrored in atomic
// copies (sequentially consistent), kept current by change handlers: a copy is
// current once the set that changed the setting has returned. The external
// listen address follows "ExternalListenIP": the address the text spells, or,
// for an empty text, the one external address among the device's own.

#include <boost/asio/ip/address.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/settings/ClientSettings.h"

namespace oxasiolib {

namespace AsioSettingsKeys {
inline constexpr wchar_t ExternalListenIP[] = L"ExternalListenIP";
inline constexpr wchar_t InternalListenIP[] = L"InternalListenIP";
inline constexpr wchar_t AdditionalInternalListenIPs[] = L"AdditionalInternalListenIPs";
inline constexpr wchar_t DisableNagle[] = L"DisableNagle";
inline constexpr wchar_t MaxConnectionsTcp[] = L"MaxConnectionsTcp";
inline constexpr wchar_t MaxConnectionsHttp[] = L"MaxConnectionsHttp";
inline constexpr wchar_t MaxConnections443[] = L"MaxConnections443";
inline constexpr wchar_t MaxConnectionsRouterMaster[] = L"MaxConnectionsRouterMaster";
inline constexpr wchar_t MaxConnectionsRouterMasterSSL[] = L"MaxConnectionsRouterMasterSSL";
inline constexpr wchar_t MaxConnectionsFlash[] = L"MaxConnectionsFlash";
inline constexpr wchar_t MaxConnectionsIPC[] = L"MaxConnectionsIPC";
inline constexpr wchar_t DoSPreventionTimeInterval[] = L"DoSPreventionTimeInterval";
inline constexpr wchar_t DoSPreventionConnectLimit[] = L"DoSPreventionConnectLimit";
inline constexpr wchar_t DoSPreventionConnectLimitHttp[] = L"DoSPreventionConnectLimitHttp";
inline constexpr wchar_t IPCPassword[] = L"IPCPassword";
inline constexpr wchar_t TestServer[] = L"TestServer";
inline constexpr wchar_t UDPPingdestination1[] = L"UDPPingdestination1";
inline constexpr wchar_t UDPPingdestination2[] = L"UDPPingdestination2";
inline constexpr wchar_t OutgoingSourceIP[] = L"OutgoingSourceIP";
inline constexpr wchar_t KeepAliveSessionMaxSend[] = L"KeepAliveSessionMaxSend";
inline constexpr wchar_t KeepAliveSessionChunkSize[] = L"KeepAliveSessionChunkSize";
inline constexpr wchar_t RemoteSessionChunkSize[] = L"RemoteSessionChunkSize";
inline constexpr wchar_t AckAfterNumCmds[] = L"AckAfterNumCmds";
inline constexpr wchar_t MIDGeneratedGUID[] = L"MIDGeneratedGUID";
inline constexpr wchar_t CLIENT_CERT[] = L"CLIENT_CERT";
inline constexpr wchar_t CLIENT_CERT_KEY[] = L"CLIENT_CERT_KEY";
inline constexpr wchar_t ReestablishCarrier[] = L"ReestablishCarrier";
inline constexpr wchar_t UseUDPFlowControlv2[] = L"UseUDPFlowControlv2";
inline constexpr wchar_t VoIPChannelSelectionMode[] = L"VoIPChannelSelectionMode";
inline constexpr wchar_t VoIPChannelSelectionNumberOfChannels[] = L"VoIPChannelSelectionNumberOfChannels";
}  // namespace AsioSettingsKeys

class AsioSettings : public oxclientbase::ClientSettings {
 public:
  AsioSettings();
  ~AsioSettings() override;

  // True here; the machine settings answer from their own flag.
  virtual bool IsSROOff() const;

  // The address computed from "ExternalListenIP" (0.0.0.0 when none).
  boost::asio::ip::address GetExternalListenAddress() const;
  std::wstring GetExternalListenText() const;

  std::uint32_t GetRemoteSessionChunkSize() const;
  std::uint32_t GetKeepAliveSessionMaxSend() const;
  std::uint32_t GetKeepAliveSessionChunkSize() const;
  std::uint32_t GetAckAfterNumCmds() const;

  // The one address among the device's own that is neither private, loopback
  // nor link-local; the unspecified address (logged at level 200 with the
  // count) when there is none or more than one.
  static boost::asio::ip::address FindExternalIP();

 private:
  void UpdateExternalListenAddress();
  void ConnectCopy(const wchar_t* key, std::atomic<std::uint32_t>& copy);

  std::wstring m_externalListenText;
  mutable std::mutex m_addressMutex;
  boost::asio::ip::address m_externalListenAddress;
  std::atomic<std::uint32_t> m_remoteSessionChunkSize{0};
  std::atomic<std::uint32_t> m_keepAliveSessionMaxSend{0};
  std::atomic<std::uint32_t> m_keepAliveSessionChunkSize{0};
  std::atomic<std::uint32_t> m_ackAfterNumCmds{0};
  std::vector<boost::signals2::scoped_connection> m_connections;
};

}  // namespace oxasiolib
