/*
 * Sends one command to the master host over a session of its own and hands the parsed answer, or
 * an error code, to a callback. CreateMasterConnect opens the connection, whose factory builds the
 * handler, and posts the connect outcome to the session's strand. There HandleMasterConnect
 * completes the command, encrypts it if asked, sends it, starts reading and arms the timer.
 * Answer, timeout, failure and session end all compete for m_callback: the first takes it, and the
 * others find it empty. The encryption object is shared by all requests, and InitializeEncryption
 * has to run before an encrypted one.
 */
#include "transport/session/CProcessCommandHandlerMasterConnect.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include "core/commands/CCommand.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/MasterHostTable.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MID.h"
#include "core/settings/MachineSettings.h"
#include "encryption/crypto/CEncryption.h"
#include "transport/connection/CTcpConnectionBase.h"
#include "transport/carrier/Carrier.h"
#include "transport/carrier/ICarrier.h"
#include "transport/session/RemoteSession.h"

namespace oxasiolib {

namespace {

// A request loads its own reference, so InitializeEncryption or ReleaseEncryption may swap the
// pointer while another thread is still encrypting with the old object.
std::atomic<std::shared_ptr<oxhelper::CEncryption>> g_masterRequestEncryption;
// The legacy encryption's random pool has no lock of its own: one master
// connection at a time encrypts or decrypts.
std::mutex g_masterRequestCryptoMutex;

// The connect and timer completions capture the session and look the handler up again when they
// run. Without a session, or with a handler of another type, this gives null and the completion
// does nothing.
CProcessCommandHandlerMasterConnect* MasterConnectHandlerOf(const std::shared_ptr<IRemoteSession>& session) {
  return session ? dynamic_cast<CProcessCommandHandlerMasterConnect*>(session->GetCommandHandler()) : nullptr;
}

}  // namespace

// The timer is only created here. HandleMasterConnect arms it once the request has been sent.
CProcessCommandHandlerMasterConnect::CProcessCommandHandlerMasterConnect(IRemoteSession& session,
                                                                         ResponseCallback callback,
                                                                         oxhelper::MasterCommand command)
    : IProcessCommandHandler(session),
      m_callback(std::move(callback)),
      m_command(std::move(command)),
      m_timer(oxhelper::MakeDeadlineTimer(oxhelper::GetIOService())) {}

CProcessCommandHandlerMasterConnect::~CProcessCommandHandlerMasterConnect() = default;

// Returns the session while the connect is still running, or null if none could be made. The
// outcome comes through the callback in both cases, so a null return must not be reported a second
// time by the caller.
std::shared_ptr<IRemoteSession> CProcessCommandHandlerMasterConnect::CreateMasterConnect(
    ResponseCallback callback, oxhelper::MasterCommand command, int protocol,
    const std::optional<oxhelper::ProxyOptions>& proxy, bool encrypt) {
  // Only the kind of connection is mapped. The port still comes from the protocol as passed in, so
  // HttpFast opens an Http connection on the port belonging to HttpFast.
  const int connectionProtocol = protocol == IConnection::HttpFast ? IConnection::Http : protocol;
  const std::uint16_t port = IConnection::GetPortFromPortIndex(protocol);

  // The factories get copies; the callback stays here until a handler exists.
  auto pending = std::make_shared<ResponseCallback>(std::move(callback));
  ConnectCallbacks callbacks;
  // Copies of this factory share one holder. Moving the callback out and clearing the holder makes
  // "*pending is empty" mean that a handler owns the callback, which the failure path below relies
  // on.
  callbacks.commandHandlerFactory = [pending, command](IRemoteSession& session) -> std::unique_ptr<IProcessCommandHandler> {
    ResponseCallback taken = std::move(*pending);
    *pending = nullptr;
    return std::make_unique<CProcessCommandHandlerMasterConnect>(session, std::move(taken), command);
  };

  std::shared_ptr<IConnection> connection;
  // An exception is logged and leaves connection null, so it takes the same failure path as a
  // connection without a session.
  try {
    connection = CTcpConnectionBase::CreateConnectionOutgoing(connectionProtocol, IRemoteSession::SessionType_MasterConnect,
                                                               callbacks);
  } catch (const std::exception& e) {
    oxhelper::LogException(L"CProcessCommandHandlerMasterConnect::CreateMasterConnect()", e);
  }
  const std::shared_ptr<IRemoteSession> session = connection ? connection->GetRemoteSession() : nullptr;
  auto* tcp = dynamic_cast<CTcpConnectionBase*>(connection.get());
  if (!session || !tcp) {
    oxhelper::LogFormatted(
        boost::wformat(L"CProcessCommandHandlerMasterConnect::CreateMasterConnect(): no connection for protocol %1%") %
            protocol,
        300);
    // Nobody took the callback: it gets the connect failure, posted.
    if (*pending) {
      // Posted so that the callback never runs on the stack of CreateMasterConnect, where the
      // caller may still hold locks or wait for the return value.
      boost::asio::post(oxhelper::GetIOService(), [pending] {
        oxhelper::MasterResponse response(oxhelper::MasterResponse::kConnectFailed);
        ResponseCallback deliver = std::move(*pending);
        *pending = nullptr;
        if (deliver) deliver(response);
      });
    }
    return nullptr;
  }

  const auto settings = oxnetwork::GetGlobalMachineSettings();
  const std::uint32_t ownId = settings ? static_cast<std::uint32_t>(settings->GetCachedClientID()) : 0;
  const std::wstring gateway = settings ? settings->GetString(oxhelper::GlobalSettingsKeys::Gatewayname) : std::wstring();
  const std::wstring host = oxhelper::GetMasterHost(ownId, gateway);

  IRemoteSession::Strand strand = session->GetStrand();
  // The completion is posted to the strand so that it cannot overlap with the timer or the answer
  // working on the same handler. The captured session stays alive until that step has run.
  tcp->Connect(oxhelper::WString2Utf8(host, true), port, proxy,
               [session, strand, encrypt](ConnectResult result) {
                 boost::asio::post(strand, [session, encrypt, result] {
                   if (auto* handler = MasterConnectHandlerOf(session)) {
                     handler->HandleMasterConnect(result, encrypt, session);
                   }
                 });
               },
               kConnectTimeoutSeconds);

  oxhelper::LogFormatted(
      boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::CreateMasterConnect(): %2%:%3%, Connection %4%, "
                     L"proxy='%5%'") %
          session->GetID() % host % port % connection->GetConnectionID() %
          (proxy ? oxhelper::MakeHostPortString(proxy->host, proxy->port) : std::wstring()),
      100);
  return session;
}

// The keys are loaded before the exchange, so a concurrent request sees either the previous object
// or a fully loaded one. Without machine settings key set 0 is chosen, as it is when the test
// setting is off.
void CProcessCommandHandlerMasterConnect::InitializeEncryption() {
  const auto settings = oxnetwork::GetGlobalMachineSettings();
  const bool testKeys = settings && settings->GetBool(oxhelper::GlobalSettingsKeys::UseTestMasterKeys);
  auto encryption = std::make_shared<oxhelper::CEncryption>();
  encryption->LoadBuiltInKeys(testKeys ? 1 : 0);
  // The previous object goes when its last user lets go of it.
  std::shared_ptr<oxhelper::CEncryption> previous = g_masterRequestEncryption.exchange(std::move(encryption));
}

// Keep the returned pointer for as long as the object is in use: it is what keeps the object alive
// across a replacement. Calls that encrypt or decrypt also need g_masterRequestCryptoMutex.
std::shared_ptr<oxhelper::CEncryption> CProcessCommandHandlerMasterConnect::GetEncryption() {
  return g_masterRequestEncryption.load();
}

// Requests that already loaded the object finish with it. Later ones load null until
// InitializeEncryption runs again.
void CProcessCommandHandlerMasterConnect::ReleaseEncryption() {
  std::shared_ptr<oxhelper::CEncryption> previous = g_masterRequestEncryption.exchange(nullptr);
}

// Appends to m_command, so it has to run once and before ToRequestBytes. The values are read when
// the connection stands, not when the request was created. Without settings, ID and IC go out as 0
// and V as an empty string.
void CProcessCommandHandlerMasterConnect::AddIdentityParameters() {
  const auto settings = oxnetwork::GetGlobalMachineSettings();
  m_command.AddInt(L"ID", settings ? settings->GetCachedClientID() : 0);
  m_command.AddString(L"V", settings ? settings->GetCachedVersion() : std::wstring());
  const auto mid = oxhelper::MID::GetInstance();
  if (!mid) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::HandleMasterConnect(): no "
                                          L"machine identifier, MID and MIDv are left out") %
                               SessionIdForLog(),
                           300);
  } else {
    // GetCurrentMID throws before AddString is reached, so a failure leaves no half-added MID.
    // MIDv is added after the catch and is therefore sent even when MID is missing.
    try {
      m_command.AddString(L"MID", mid->GetCurrentMID());
    } catch (const std::exception&) {
      oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::HandleMasterConnect(): machine "
                                            L"identifier of version %2% not found, MID is left out") %
                                 SessionIdForLog() % mid->GetVersion(),
                             300);
    }
    m_command.AddInt(L"MIDv", mid->GetVersion());
  }
  m_command.AddInt(L"IC", settings ? settings->GetInt(oxhelper::GlobalSettingsKeys::ClientIC) : 0);
}

void CProcessCommandHandlerMasterConnect::HandleMasterConnect(ConnectResult result, bool encrypt,
                                                              const std::shared_ptr<IRemoteSession>& session) {
  const auto* remote = dynamic_cast<const RemoteSession*>(session.get());
  if (result != ConnectResult::Connected) {
    StopTimers();
    // This path uses ReportResult and not ReportMasterConnectFailure, so the master host table
    // stays on the current host.
    if (remote != nullptr && remote->IsEnding()) {
      // The session was ended (a stop) while it connected: the master host did not fail.
      ReportResult(oxhelper::MasterResponse::kSessionEnded);
      return;
    }
    oxhelper::LogFormatted(
        boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::HandleMasterConnect(): MasterConnect to %2% failed") %
            SessionIdForLog() % CarrierAddressText(oxhelper::CarrierType::Router),
        200);
    ReportMasterConnectFailure(oxhelper::MasterResponse::kConnectFailed);
    return;
  }
  // Nothing is sent and m_callback stays in place, for HandleRemoteSessionEnded to answer with
  // kSessionEnded.
  if (remote != nullptr && remote->IsEnding()) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::HandleMasterConnect(): "
                                          L"RemoteSession is already ending") %
                               SessionIdForLog(),
                           100);
    return;
  }
  AddIdentityParameters();
  std::vector<std::uint8_t> body = m_command.ToRequestBytes();
  std::uint16_t type = kCmdMasterCommand;
  if (encrypt) {
    const auto encryption = GetEncryption();
    auto length = static_cast<std::uint32_t>(body.size());
    // Encryption works in place, so the buffer is enlarged first. A body of 200 bytes gets a
    // capacity of 712; if length is 264 afterwards, body is cut to 264 and just those bytes are
    // sent.
    const std::uint32_t capacity = length + kEncryptionMargin;
    body.resize(capacity);
    int status = 0;
    if (encryption) {
      std::lock_guard lock(g_masterRequestCryptoMutex);
      status = encryption->EncryptAndSign(body.data(), length, capacity);
    }
    // The length check protects the resize below, which would otherwise pad the request with bytes
    // the encryption never wrote.
    if (status != oxhelper::CEncryption::kStatusEncrypted || length > capacity) {
      oxhelper::LogFormatted(
          boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::HandleMasterConnect(): EncryptAndSign() failed!") %
              SessionIdForLog(),
          300);
      session->DisconnectAndEndSession(kEndReason);
      ReportResult(oxhelper::MasterResponse::kEncryptionFailed);
      return;
    }
    body.resize(length);
    type = kCmdMasterCommandEncrypted;
    // Set only when encryption succeeded and before the request goes out, so
    // ReceivedMasterResponse already knows to refuse a plain answer.
    m_encrypted = true;
  }
  oxhelper::LogFormatted(
      boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::HandleMasterConnect(): Sending MasterCommand %2%") %
          SessionIdForLog() % m_command.ToLogString(),
      100);
  session->SendCmd(oxhelper::CCommand(type, body.data(), static_cast<std::uint32_t>(body.size())), {}, {},
                   oxhelper::CarrierType::BestCarrier);
  // Without a primary carrier no read is started here; the timer armed next still bounds the wait.
  if (const auto carrier = std::dynamic_pointer_cast<Carrier>(session->GetCarrierNoThrow(oxhelper::CarrierType::PrimaryCarrier))) {
    carrier->StartRead();
  }
  // The 18 seconds start after sending. The connect has its own limit of 5 seconds before that, so
  // a request can take about 23 seconds in all. The captured session lives until the wait fires or
  // is cancelled.
  oxhelper::AsyncWaitOn(*m_timer, boost::posix_time::seconds(kMasterCommandTimeoutSeconds), session->GetStrand(),
                        [session](const boost::system::error_code& error) {
                          if (auto* handler = MasterConnectHandlerOf(session)) handler->HandleMasterCommandTimeout(error);
                        });
}

void CProcessCommandHandlerMasterConnect::HandleMasterCommandTimeout(const boost::system::error_code& error) {
  // A cancelled wait arrives with an error set. A timer that expired just before StopTimers may
  // already be queued without one, and the m_callback test below catches that case.
  if (error) return;
  if (!m_callback) return;  // answered, failed or ended meanwhile
  oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::HandleMasterCommandTimeout(): "
                                        L"MasterCommand timed out") %
                             SessionIdForLog(),
                         400);
  // Reporting comes first because it takes the callback: a session end caused by closing the
  // carriers then finds none, and the result stays kTimedOut.
  ReportMasterConnectFailure(oxhelper::MasterResponse::kTimedOut);
  GetRemoteSession().EndLiveCarriers(true);
}

void CProcessCommandHandlerMasterConnect::ReceivedMasterResponse(const oxhelper::CCommand& cmd) {
  StopTimers();
  // Decryption changes the bytes in place and cmd is const, so the work is done on a copy.
  std::vector<std::uint8_t> answer(cmd.GetData(), cmd.GetData() + cmd.GetLength());
  if (m_encrypted && cmd.GetCommandType() != kCmdMasterResponseEncrypted) {
    // A plain answer would skip the master's signature.
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::ReceivedMasterResponse(): plain "
                                          L"answer to an encrypted request refused") %
                               SessionIdForLog(),
                           300);
    GetRemoteSession().DisconnectAndEndSession(kEndReason);
    ReportResult(oxhelper::MasterResponse::kEncryptionFailed);
    return;
  }
  // The type of the answer decides, not m_encrypted, so an encrypted answer to a plain request is
  // decrypted and verified as well.
  if (cmd.GetCommandType() == kCmdMasterResponseEncrypted) {
    const auto encryption = GetEncryption();
    auto length = static_cast<std::uint32_t>(answer.size());
    int status = 0;
    if (encryption && !answer.empty()) {
      std::lock_guard lock(g_masterRequestCryptoMutex);
      status = encryption->DecryptAndVerify(answer.data(), length, 1);
    }
    // A length beyond the received size is refused, since the resize below may only shrink the
    // answer to its decrypted part.
    if (status != oxhelper::CEncryption::kStatusDecrypted || length > answer.size()) {
      oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::ReceivedMasterResponse(): "
                                            L"DecryptAndVerifySign() failed!") %
                                 SessionIdForLog(),
                             300);
      GetRemoteSession().DisconnectAndEndSession(kEndReason);
      ReportResult(oxhelper::MasterResponse::kEncryptionFailed);
      return;
    }
    answer.resize(length);
  }
  oxhelper::MasterResponse response = oxhelper::MasterResponse::Parse(answer.data(), answer.size());
  // The error code only selects the log text and level. Both branches go on to end the session and
  // deliver the response, so the callback has to check errorCode itself.
  if (response.errorCode == 0) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::ReceivedMasterResponse(): "
                                          L"Received MasterCommand %2%") %
                               SessionIdForLog() % response.TextForLog(m_command.GetValue(L"F").value_or(L"")),
                           100);
  } else {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::ReceivedMasterResponse(): Wrong "
                                          L"MasterResponse: %2%") %
                               SessionIdForLog() % oxhelper::HexDump(answer.data(), answer.size()),
                           300);
  }
  GetRemoteSession().DisconnectAndEndSession(kEndReason);
  DeliverResponse(response);
}

// Also harmless after a finished request: the callback is gone by then, and DeliverResponse does
// nothing.
void CProcessCommandHandlerMasterConnect::HandleRemoteSessionEnded(const std::shared_ptr<ICarrier>&, bool) {
  ReportResult(oxhelper::MasterResponse::kSessionEnded);
}

void CProcessCommandHandlerMasterConnect::StopTimers() { m_timer->Cancel(); }

// Delivers at once on the caller's stack and leaves the master host table alone, unlike
// ReportMasterConnectFailure.
void CProcessCommandHandlerMasterConnect::ReportResult(std::int32_t code) {
  oxhelper::MasterResponse response(code);
  DeliverResponse(response);
}

// The callback is moved to a local before it runs, so a nested call finds m_callback empty and
// cannot deliver twice. The explicit null is needed because a moved-from std::function has an
// unspecified value.
void CProcessCommandHandlerMasterConnect::DeliverResponse(oxhelper::MasterResponse& response) {
  ResponseCallback callback = std::move(m_callback);
  m_callback = nullptr;
  if (callback) callback(response);
}

// The early return for an empty callback also keeps the host table from moving on twice for one
// request. The lambda holds just the callback and the code, so it does not depend on this handler
// still existing.
void CProcessCommandHandlerMasterConnect::ReportMasterConnectFailure(std::int32_t code) {
  ResponseCallback callback = std::move(m_callback);
  m_callback = nullptr;
  if (!callback) return;
  // The master host table moves on first, so that the caller's retry takes
  // another host; the failure is delivered on the session's strand after.
  oxhelper::MasterConnectFailedAsync(GetRemoteSession().GetStrand(), [callback = std::move(callback), code] {
    oxhelper::MasterResponse response(code);
    callback(response);
  });
}

}  // namespace oxasiolib
