#pragma once
// The secure network of a client process of the command channel: each
// command send becomes control type 75 to the network side, whose adapter
// sends it over the real secure network and answers with type 76 (the error
// and the answer). Data the network side receives for a registration arrive
// as type 80 and are answered with type 81 (the acknowledgement's result).
//
//   75 {1: the command, 2: target ID, 3: acknowledgement id}
//   76 {1: the answer, 2: acknowledgement id, 3: error value, 4: category name}
//   80 {1: registration UUID, 2: command of class 17, type 1 {1: sender ID,
//       2: target ID, 3: the command, 4: a further number, 5: ack id}}
//   81 {1: ack id, 2: result code, 3: result data}
//
// Acknowledgement ids count up from 0. A result whose category name is not
// known keeps a non-zero value in the category "unknown" (it is no success).
// No receiver registers here (the registration operations answer an empty
// connection), so data for a registration are answered "not handled" (6).
// The other operations of a secure network are not available: byte and
// payload sends complete at once with "operation not supported", the own ID
// is 0, transport and platform are null, time and certificate requests call
// back once with not-a-date-time, empty data or false.
//
// Every send completes once: with its result, or with "operation aborted"
// when the endpoint stops, the secure network shuts down or the instance
// ends, or with "not connected" when it cannot go out at all.
//
// Threads: callable from any thread; completions run outside the mutex, on
// the thread that handles the channel's control commands (or the caller's).

#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "encryption/securenetwork/ISecureNetwork.h"
#include "ipc/ClientEndpointCollaborators.h"

namespace oxinterprocessbase {

// The category of an error value whose category name was not known.
const boost::system::error_category& GetUnknownErrorCategory();

class SecureNetwork : public oxencrypt::ISecureNetwork,
                      public ISecureNetworkChannel,
                      public std::enable_shared_from_this<SecureNetwork> {
 public:
  // Sends a control command to the network side; false when it cannot go out.
  using SendFunction = std::function<bool(oxhelper::BCommand& command)>;

  static constexpr std::uint8_t kSendType = 75;
  static constexpr std::uint8_t kResultType = 76;
  static constexpr std::uint8_t kDataType = 80;
  static constexpr std::uint8_t kDataResultType = 81;
  static constexpr std::int32_t kNotHandled = 6;

  // The process's instance: made when none is alive (the process keeps it weakly).
  static std::shared_ptr<SecureNetwork> GetInstance();

  // `send` empty: through the process-wide client endpoint.
  explicit SecureNetwork(SendFunction send = {});
  SecureNetwork(const SecureNetwork&) = delete;
  SecureNetwork& operator=(const SecureNetwork&) = delete;
  ~SecureNetwork() override;

  // ---- ISecureNetwork ----
  void SendCommand(std::uint32_t targetID, const oxhelper::BCommand& command, CommandCompletion completion) override;
  void SendBytes(std::uint32_t targetID, std::uint32_t payloadType, const oxhelper::CByteArrayWrapper& bytes,
                 CommandCompletion completion) override;
  boost::signals2::connection RegisterCommandClassReceiver(std::uint8_t commandClass, DataCallback callback) override;
  void Shutdown() override;
  boost::signals2::connection RegisterTargetReceiver(std::uint32_t targetID, DataCallback callback) override;
  std::uint32_t GetOwnID() const override { return 0; }
  void GetCurrentTime(TimeCallback callback) override;
  std::shared_ptr<oxencrypt::ISecureNetworkTransport> GetTransport() const override { return nullptr; }
  std::shared_ptr<oxencrypt::ISecureNetworkPlattform> GetPlattform() const override { return nullptr; }
  void RequestCertificateData(CertificateDataCallback callback) override;
  void RequestNewCertificate(NewCertificateCallback callback) override;

  // ---- from the channel ----
  void HandleBCmdCallback(const ChannelCommandPtr& command) override;
  void HandleAcknowledge(const ChannelCommandPtr& command) override;
  void EndpointStopped() override;

  std::size_t PendingCount() const;

 private:
  // Completes every pending send with "operation aborted".
  void AbortPending();

  const SendFunction m_send;
  mutable std::mutex m_mutex;
  std::map<std::uint32_t, CommandCompletion> m_pending;
  std::uint32_t m_nextId = 0;
};

}  // namespace oxinterprocessbase
