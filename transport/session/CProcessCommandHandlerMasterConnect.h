#pragma once
// The protocol command handler of a master request: one request per remote
// session. CreateMasterConnect opens the connection to the master host; when
// it stands, the handler adds the identity parameters, sends the request (as
// CMD_MASTERCOMMAND, or encrypted and signed as CMD_MASTERCOMMAND_ENCRYPTED),
// waits up to 18 seconds for the answer, parses it, ends the session and
// hands the response to the callback. Every path ends in exactly one call of
// the callback: the callback is taken out of the handler before it runs, and
// the connect completion, the timer and the answer all run on the session's
// strand.
//
// The process-wide encryption object of master requests lives here too.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/system/error_code.hpp>

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/ProxyOptions.h"
#include "core/settings/IMachineSettingsServices.h"
#include "network/records/MasterCommand.h"
#include "network/records/MasterResponse.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IProcessCommandHandler.h"

namespace oxhelper {
class CEncryption;
}

namespace oxasiolib {

class CProcessCommandHandlerMasterConnect : public IProcessCommandHandler {
 public:
  using ResponseCallback = std::function<void(oxhelper::MasterResponse&)>;

  static constexpr std::uint16_t kCmdMasterCommand = 18;
  static constexpr std::uint16_t kCmdMasterResponse = 19;
  static constexpr std::uint16_t kCmdMasterCommandEncrypted = 29;
  static constexpr std::uint16_t kCmdMasterResponseEncrypted = 30;
  static constexpr int kMasterCommandTimeoutSeconds = 18;
  static constexpr std::uint32_t kConnectTimeoutSeconds = 5;
  // Room the encryption may add to a request.
  static constexpr std::uint32_t kEncryptionMargin = 512;
  // The session end reason of a finished request.
  static constexpr std::uint32_t kEndReason = 11;

  CProcessCommandHandlerMasterConnect(IRemoteSession& session, ResponseCallback callback,
                                      oxhelper::MasterCommand command);
  ~CProcessCommandHandlerMasterConnect() override;

  // Opens a master connection of the protocol (8, the fast HTTP tunnel, opens
  // the HTTP kind) to the master host and sends the command once it stands.
  // A protocol the connection layer cannot open gives no session; the
  // callback then gets 10, posted.
  static std::shared_ptr<IRemoteSession> CreateMasterConnect(ResponseCallback callback,
                                                             oxhelper::MasterCommand command, int protocol,
                                                             const std::optional<oxhelper::ProxyOptions>& proxy,
                                                             bool encrypt);

  // A new encryption object with the master's keys ("UseTestMasterKeys"
  // chooses the test master's) replaces the previous one.
  static void InitializeEncryption();
  // The current encryption object; empty until InitializeEncryption.
  static std::shared_ptr<oxhelper::CEncryption> GetEncryption();
  // Forgets the encryption object (tests, and the network side's stop).
  static void ReleaseEncryption();

  // Connect completion, on the session's strand.
  void HandleMasterConnect(ConnectResult result, bool encrypt, const std::shared_ptr<IRemoteSession>& session);
  // Timer completion, on the session's strand.
  void HandleMasterCommandTimeout(const boost::system::error_code& error);

  void ReceivedMasterResponse(const oxhelper::CCommand& cmd) override;
  void HandleRemoteSessionEnded(const std::shared_ptr<ICarrier>& carrier, bool flag) override;
  void StopTimers() override;

 private:
  void ReportResult(std::int32_t code);
  void DeliverResponse(oxhelper::MasterResponse& response);
  // The master host failed: the table moves on, then the code is delivered.
  void ReportMasterConnectFailure(std::int32_t code);
  void AddIdentityParameters();

  ResponseCallback m_callback;
  oxhelper::MasterCommand m_command;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
  bool m_encrypted = false;  // the request went encrypted: only an encrypted answer counts
};

// The master-request encryption as the machine settings reach it.
class MasterConnectEncryption : public oxnetwork::IMasterEncryption {
 public:
  void InitializeEncryption() override { CProcessCommandHandlerMasterConnect::InitializeEncryption(); }
};

}  // namespace oxasiolib
