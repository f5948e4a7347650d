#pragma once
// The accepting logins' common part: it takes the network side's
// incoming-connection command into the session's connection parameters, opens
// the session's socket and starts the login thread, which runs runServer.

#include <cstdint>
#include <memory>
#include <string>

#include "authentication/CLogin.h"
#include "core/runtime/GenericSessionIdentifier.h"

namespace oxshared {

class IRunServer {
 public:
  virtual ~IRunServer() = default;
  virtual void runServer() = 0;
};

// The values of the incoming-connection command that the connection
// parameters do not keep; read by the login's later steps.
struct IncomingConnectionValues {
  std::int32_t connectionKind = 0;
  std::wstring partnerAddress;  // parameter 23, as sent
  oxhelper::MeetingIdentifier meeting;
  std::wstring meetingPassword;
  std::wstring text15;
  std::wstring text25;
  std::wstring text26;
  std::uint32_t handBackValue = 0;       // parameter 11
  std::int32_t participantHandBack = 0;  // parameter 12
  std::int32_t connectionWarningMask = 0;
  std::uint32_t instantSupportSessionId = 0;
  std::uint32_t supportSessionNumber = 0;
  std::int32_t statisticsSessionValue = 0;
};

class LoginServerBase : public CLogin, public IRunServer {
 public:
  // Reads the command into new connection parameters, opens the session's
  // socket, reads the server's own parameters, registers the login with its
  // registry (when it has one) and starts the login thread. A parameter-23
  // text that is no address is refused: logged, nothing opened or started, a
  // classic session ended on the network side; false. A login the registry
  // refuses is cancelled without having run; false.
  virtual bool ConnectionIncoming(const std::shared_ptr<oxhelper::BCommand>& command, std::int32_t sessionId);
  // The parameters only one kind of server needs; nothing here.
  virtual void ReadLoginParameters(const oxhelper::BCommand& command);

  const IncomingConnectionValues& GetIncomingValues() const { return m_incoming; }
  void SetRegistry(std::shared_ptr<LoginManager> registry) { m_registry = std::move(registry); }

 protected:
  using CLogin::CLogin;
  void RunServerSteps() override { runServer(); }
  // The device's session information (type 49) as every server sends it:
  // 1 version, 3 language, 7 own ID, 9, 13, 20 and 30 true, 15 platform
  // type, 16 system version.
  oxhelper::BCommand BuildCommonSessionInformation() const;

  IncomingConnectionValues m_incoming;
};

}  // namespace oxshared
