#pragma once
// The device-management (control centre) service as the rest of the process
// reaches it. The login asks it for the rights of a management ID and its
// public key; other callers send packets to the service, register for the
// packets it delivers and ask it questions. Every answer comes through a
// callback, possibly later and on the command channel's thread.
//
// In a client process of the command channel the implementation is
// ControlCenterIPCImplementation, which carries each call to the network side
// as a control command of type 71 (the function number is named at each
// operation). GetInstance makes it on first use; SetInstance replaces it
// (tests). Callers take a copy of the pointer.
//
// The records that cross the channel, AccountInfo and CallbackData, have
// headers of their own (ipc/AccountInfo.h, ipc/CallbackData.h).

#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace oxencrypt {
class CryptoKey;
}
namespace oxhelper {
class BCommand;
}
namespace oxinterprocessbase {
class NetworkCallbackHandleBaseInterface;
}

namespace oxclientbase::DeviceManagement {

class ControlCenterImplementationInterface {
 public:
  class AccountInfo;
  class CallbackData;

  using RightsCallback = std::function<void(std::uint32_t rights)>;
  // An empty key when none is known.
  using PublicKeyCallback = std::function<void(std::shared_ptr<oxencrypt::CryptoKey> key)>;
  using FlagCallback = std::function<void(bool flag)>;
  // The account record and the service's flag.
  using AccountCallback = std::function<void(const AccountInfo& account, bool flag)>;
  // The outcome of a send and the service's answer command.
  using ReplyCallback = std::function<void(const boost::system::error_code& error, const oxhelper::BCommand& answer)>;
  // A packet the service delivers.
  using PacketCallback = std::function<void(const CallbackData& packet)>;
  using PacketHandle = std::shared_ptr<oxinterprocessbase::NetworkCallbackHandleBaseInterface>;

  virtual ~ControlCenterImplementationInterface() = default;

  // The operations of the base refuse: they send nothing, call no callback
  // and return false, an empty record, connection or handle.

  // Slot 2: an operation of the network side only; empty here.
  virtual std::shared_ptr<AccountInfo> NetworkSideOnly();
  // Slot 3, function 3. Sent only while the network side is connected; when
  // it is not, the callback gets "IPC not available" (ManagedDevice 16) at
  // once and the result is false. `data` may be null.
  virtual bool SendPacket(std::uint32_t number, const oxhelper::BCommand& command, const CallbackData* data,
                          ReplyCallback callback);
  // Slot 4, function 4; as SendPacket.
  virtual bool SendPacketWithArgument(std::uint32_t number, const oxhelper::BCommand& command, std::uint32_t argument,
                                      const CallbackData* data, ReplyCallback callback);
  // Slot 5, function 9; as SendPacket, and a refusal also answers the account
  // callback with an empty record and false.
  virtual bool SendPacketForAccount(std::uint32_t number, const oxhelper::BCommand& command, const CallbackData& data,
                                    ReplyCallback callback, AccountCallback accountCallback);
  // Slot 6, function 11; as SendPacket.
  virtual bool SendCommandWithIds(const oxhelper::BCommand& command, std::uint32_t first, std::uint32_t second,
                                  std::uint32_t third, const boost::uuids::uuid& id, ReplyCallback callback);
  // Slot 7, function 2. `object` may be null.
  virtual bool RequestWithObject(std::uint32_t number, std::int32_t first, std::int32_t second,
                                 const oxhelper::BCommand* object, FlagCallback callback);
  // Slot 8, function 7.
  virtual bool NotifyPair(std::uint32_t first, std::uint32_t second);
  // Slot 9, function 8.
  virtual bool QueryFlag(FlagCallback callback);
  // Slot 11, function 13: the rights of a management ID. False when the
  // request could not be sent; the callback is then never called.
  virtual bool RequestRights(const boost::uuids::uuid& managementID, RightsCallback callback) = 0;
  // Slot 12, function 12: the public key of a management ID; as RequestRights.
  virtual bool RequestPublicKey(const boost::uuids::uuid& managementID, PublicKeyCallback callback) = 0;
  // Slot 13, function 16.
  virtual bool QueryState(FlagCallback callback);
  // Slot 14, function 15 (the arguments go out the other way round).
  virtual bool NotifyPairReversed(std::uint32_t first, std::uint32_t second);
  // Slot 15: packets of the class and type that arrive decrypted for the
  // account; no channel command.
  virtual boost::signals2::connection RegisterLocalPacketCallback(std::uint8_t commandClass, std::uint8_t commandType,
                                                                  PacketCallback callback);
  // Slot 16, function 1: packets of the class and type for a new
  // registration; the handle's end unregisters it.
  virtual PacketHandle RegisterPacketCallback(std::uint8_t commandClass, std::uint8_t commandType,
                                              PacketCallback callback);

  // The process's implementation: the one set, else a new
  // ControlCenterIPCImplementation over the process's client endpoint.
  static std::shared_ptr<ControlCenterImplementationInterface> GetInstance();
  // Replaces the instance (empty to remove it; the next GetInstance makes one).
  static void SetInstance(std::shared_ptr<ControlCenterImplementationInterface> instance);
};

}  // namespace oxclientbase::DeviceManagement
