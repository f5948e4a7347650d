/*
 * Registers the transport keys with their defaults and keeps values derived from them up to date
 * through change handlers. The constructor works in a fixed order: the table rows become
 * properties, then each handler is connected and its derived value computed once. After that the
 * getters answer from the atomics, or from the address and text under their mutex, without asking
 * the property store. The handlers capture this object, so their connections are held as members
 * and end with it.
 */
#include "core/settings/AsioSettings.h"

#include <boost/format.hpp>

#include <vector>

#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"

namespace oxasiolib {
namespace {

using oxhelper::PropertyTypeCode::kBool;
using oxhelper::PropertyTypeCode::kByteArray;
using oxhelper::PropertyTypeCode::kEncryptedLegacy;
using oxhelper::PropertyTypeCode::kInt;
using oxhelper::PropertyTypeCode::kString;
using oxhelper::PropertyTypeCode::kVector;

// The arguments of one AddProperty call; the type held by the default goes with the type code of
// the row.
struct KeyRow {
  const wchar_t* name;
  SettingsValue defaultValue;
  std::uint32_t flagWord;
  std::uint32_t typeCode;
};

std::vector<KeyRow> TransportKeyTable() {
  namespace K = AsioSettingsKeys;
  const std::wstring empty;
  // Integers are spelled std::int32_t{...} and the list with its element type, so each default
  // carries the type its row's code names. kVector and kEncryptedLegacy are combined with kString
  // by OR, giving a list of texts and a text with the legacy encryption flag.
  return {
      {K::ExternalListenIP, empty, 0x40000201, kString},
      {K::InternalListenIP, empty, 0x40000201, kString},
      {K::AdditionalInternalListenIPs, std::vector<std::wstring>{}, 0x40000201, kVector | kString},
      {K::DisableNagle, true, 0x40000001, kBool},
      {K::MaxConnectionsTcp, std::int32_t{150000}, 0x40000001, kInt},
      {K::MaxConnectionsHttp, std::int32_t{150000}, 0x40000001, kInt},
      {K::MaxConnections443, std::int32_t{150000}, 0x40000001, kInt},
      {K::MaxConnectionsRouterMaster, std::int32_t{5000}, 0x40000001, kInt},
      {K::MaxConnectionsRouterMasterSSL, std::int32_t{5000}, 0x40000001, kInt},
      {K::MaxConnectionsFlash, std::int32_t{1000}, 0x40000001, kInt},
      {K::MaxConnectionsIPC, std::int32_t{30}, 0x40000001, kInt},
      {K::DoSPreventionTimeInterval, std::int32_t{300}, 0x40000001, kInt},
      {K::DoSPreventionConnectLimit, std::int32_t{1000}, 0x40000001, kInt},
      {K::DoSPreventionConnectLimitHttp, std::int32_t{10000}, 0x40000001, kInt},
      {K::IPCPassword, empty, 0x40000001, kEncryptedLegacy | kString},
      {K::TestServer, false, 0x40000001, kBool},
      {K::UDPPingdestination1, empty, 0x40000000, kString},
      {K::UDPPingdestination2, empty, 0x40000000, kString},
      {K::OutgoingSourceIP, empty, 0x40000001, kString},
      {K::KeepAliveSessionMaxSend, std::int32_t{1048576}, 0x40000001, kInt},
      {K::KeepAliveSessionChunkSize, std::int32_t{262144}, 0x40000001, kInt},
      {K::RemoteSessionChunkSize, std::int32_t{0}, 0x40000001, kInt},
      {K::AckAfterNumCmds, std::int32_t{10}, 0x40000001, kInt},
      {K::MIDGeneratedGUID, empty, 0x40000601, kString},
      {K::CLIENT_CERT, oxhelper::ByteArrayTuple{}, 0x40000001, kByteArray},
      {K::CLIENT_CERT_KEY, oxhelper::ByteArrayTuple{}, 0x40000001, kByteArray},
      {K::ReestablishCarrier, false, 0x40000001, kBool},
      {K::UseUDPFlowControlv2, true, 0x40001701, kBool},
      {K::VoIPChannelSelectionMode, std::int32_t{1}, 0x40000601, kInt},
      {K::VoIPChannelSelectionNumberOfChannels, std::int32_t{10}, 0x40000601, kInt},
  };
}

}  // namespace

AsioSettings::AsioSettings() : oxclientbase::ClientSettings(oxhelper::kMachineSettingsKind, {}, 0) {
  for (const KeyRow& row : TransportKeyTable()) AddProperty(row.name, row.defaultValue, row.flagWord, row.typeCode);

  // The handler ignores the values passed to it and reads the setting again, so the constructor
  // and later changes share one path.
  m_connections.emplace_back(ConnectStringChanged(
      AsioSettingsKeys::ExternalListenIP, [this](const std::wstring&, const std::wstring&) { UpdateExternalListenAddress(); },
      0));
  UpdateExternalListenAddress();

  // From here each copy leaves its initial 0: AckAfterNumCmds, for instance, reads 10 while its
  // default stands.
  ConnectCopy(AsioSettingsKeys::RemoteSessionChunkSize, m_remoteSessionChunkSize);
  ConnectCopy(AsioSettingsKeys::KeepAliveSessionMaxSend, m_keepAliveSessionMaxSend);
  ConnectCopy(AsioSettingsKeys::KeepAliveSessionChunkSize, m_keepAliveSessionChunkSize);
  ConnectCopy(AsioSettingsKeys::AckAfterNumCmds, m_ackAfterNumCmds);
}

// Disconnects the handlers while the atomics, the mutex and the address they write to still exist.
AsioSettings::~AsioSettings() { m_connections.clear(); }

// The copy is captured by reference and must outlive the connection, which holds for the members
// passed here. The name is captured by value, as the handler runs long after this call has
// returned. The handler reads with GetUInt rather than using the int it is given, so both stores
// convert the value alike.
void AsioSettings::ConnectCopy(const wchar_t* key, std::atomic<std::uint32_t>& copy) {
  const std::wstring name = key;
  m_connections.emplace_back(ConnectIntChanged(
      name, [this, name, &copy](const std::wstring&, int) { copy.store(GetUInt(name), std::memory_order_seq_cst); }, 0));
  copy.store(GetUInt(name), std::memory_order_seq_cst);
}

bool AsioSettings::IsSROOff() const { return true; }

void AsioSettings::UpdateExternalListenAddress() {
  // Held across reading, resolving and storing: text and address always come from the same update,
  // and of two concurrent updates the later one also reads the setting later. Getters wait
  // meanwhile.
  std::lock_guard lock(m_addressMutex);
  m_externalListenText = GetString(AsioSettingsKeys::ExternalListenIP);
  if (!m_externalListenText.empty()) {
    // A non-empty text is final: there is no fallback to the device's own addresses.
    m_externalListenAddress = oxhelper::AddressFromString(m_externalListenText);
  } else {
    // The device's addresses are looked up only at this moment; the result stays until the setting
    // changes again.
    m_externalListenAddress = FindExternalIP();
  }
}

boost::asio::ip::address AsioSettings::GetExternalListenAddress() const {
  std::lock_guard lock(m_addressMutex);
  return m_externalListenAddress;
}

std::wstring AsioSettings::GetExternalListenText() const {
  std::lock_guard lock(m_addressMutex);
  return m_externalListenText;
}

std::uint32_t AsioSettings::GetRemoteSessionChunkSize() const { return m_remoteSessionChunkSize.load(); }
std::uint32_t AsioSettings::GetKeepAliveSessionMaxSend() const { return m_keepAliveSessionMaxSend.load(); }
std::uint32_t AsioSettings::GetKeepAliveSessionChunkSize() const { return m_keepAliveSessionChunkSize.load(); }
std::uint32_t AsioSettings::GetAckAfterNumCmds() const { return m_ackAfterNumCmds.load(); }

boost::asio::ip::address AsioSettings::FindExternalIP() {
  // All candidates are collected instead of stopping at the first, because the count decides: one
  // address is an unambiguous answer, while with two the log says 2 and the result is unspecified.
  std::vector<boost::asio::ip::address> external;
  for (const auto& address : oxhelper::GetLocalIPAddressValues(0)) {
    if (address.is_unspecified() || oxhelper::IsPrivateAddress(address)) continue;
    external.push_back(address);
  }
  if (external.size() == 1) return external.front();
  // A line is written when the current level is at or below its own: level 100 lets this 200 line
  // through, level 300 does not, and then the text is not even formatted.
  if (oxhelper::GetLogLevel() <= 200) {
    oxhelper::LogFormatted(
        boost::wformat(L"AsioSettings::FindExternalIP: found %1% external IPs instead of 1!") % external.size(), 200);
  }
  return boost::asio::ip::address();
}

}  // namespace oxasiolib
