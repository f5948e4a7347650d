#pragma once
// What a carrier leaves behind when it ends or stops being its session's
// active carrier: the facts the session reports about it afterwards, and
// whatever it left undone for the carrier that takes over. The carrier
// container keeps the last state of each role. This base hands nothing on;
// the carriers that queue commands derive their own states from it.

#include "core/runtime/PlatformDescriptors.h"

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class Carrier;
class IRemoteSession;

class CarrierDeactivationState {
 public:
  explicit CarrierDeactivationState(oxhelper::CarrierType role);
  CarrierDeactivationState(const CarrierDeactivationState&) = delete;
  CarrierDeactivationState& operator=(const CarrierDeactivationState&) = delete;
  virtual ~CarrierDeactivationState();

  // Hands what the old carrier left undone to the one that takes over; nothing here.
  virtual void DiscloseStateToCarrier(const std::shared_ptr<Carrier>& carrier);
  // The peer's report about its side of the deactivated carrier; ignored here.
  virtual void ProcessRemoteDeactivationState(const oxhelper::CCommand& command,
                                              const std::shared_ptr<IRemoteSession>& session);
  // Drops what was to be handed on, calling nothing; nothing here.
  virtual void Discard();

  oxhelper::CarrierType GetCarrierRole() const { return m_role; }
  bool GetSupportsEndSession() const { return m_supportsEndSession; }
  void SetSupportsEndSession(bool value) { m_supportsEndSession = value; }
  bool GetShutdownGracefully() const { return m_shutdownGracefully; }
  void SetShutdownGracefully(bool value) { m_shutdownGracefully = value; }
  std::int32_t GetEndReason() const { return m_endReason; }
  void SetEndReason(std::int32_t value) { m_endReason = value; }
  const boost::asio::ip::address& GetRemoteAddress() const { return m_remoteAddress; }
  void SetRemoteAddress(const boost::asio::ip::address& value) { m_remoteAddress = value; }
  std::int32_t GetHeartbeatLost() const { return m_heartbeatLost; }
  void SetHeartbeatLost(std::int32_t value) { m_heartbeatLost = value; }
  std::int32_t GetUdpCreationFlag() const { return m_udpCreationFlag; }
  void SetUdpCreationFlag(std::int32_t value) { m_udpCreationFlag = value; }
  // Absent until set.
  std::optional<std::int32_t> GetTransportKind() const { return m_transportKind; }
  void SetTransportKind(std::int32_t value) { m_transportKind = value; }
  std::int32_t GetReconnectCount() const { return m_reconnectCount; }
  void SetReconnectCount(std::int32_t value) { m_reconnectCount = value; }

 private:
  const oxhelper::CarrierType m_role;
  bool m_supportsEndSession = false;
  bool m_shutdownGracefully = false;
  std::int32_t m_endReason = 0;
  boost::asio::ip::address m_remoteAddress;
  std::int32_t m_heartbeatLost = 0;
  std::int32_t m_udpCreationFlag = 0;
  std::optional<std::int32_t> m_transportKind;
  std::int32_t m_reconnectCount = 0;
};

}  // namespace oxasiolib
