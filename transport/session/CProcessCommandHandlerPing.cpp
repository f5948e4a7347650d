/*
 * Tests whether a host can be reached, either by a connect alone or by a connect and a ping whose
 * answer carries the far end's ID. Ping shares one SimplePinger between the connect handler and
 * the answer handler, CreatePinger opens the connection, and both outcomes are posted to the
 * pinger's strand. The first Report uses up the result callback, and later ones do nothing. A
 * handler destroyed without an answer reports ID 0, which counts as a failure.
 */
#include "transport/session/CProcessCommandHandlerPing.h"

#include <exception>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include "core/commands/CCommand.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/MachineSettings.h"
#include "transport/connection/CTcpConnectionBase.h"
#include "transport/carrier/Carrier.h"
#include "transport/carrier/ICarrier.h"
#include "platform/LittleEndian.h"

namespace oxasiolib {

namespace {

constexpr int kPingLogLevel = 70;

}  // namespace

// The pinger has a strand of its own because a connect that fails at creation has no session whose
// strand could be used.
CProcessCommandHandlerPing::SimplePinger::SimplePinger(ResultCallback result, std::int32_t expectedId)
    : m_strand(boost::asio::make_strand(oxhelper::GetIOService())),
      m_result(std::move(result)),
      m_expectedId(expectedId) {}

// Needs no lock because Ping posts each step to the strand. Clearing m_result first makes the
// first outcome final.
void CProcessCommandHandlerPing::SimplePinger::Report(bool success) {
  ResultCallback result = std::move(m_result);
  m_result = nullptr;
  if (result) result(success);
}

void CProcessCommandHandlerPing::SimplePinger::SimplePingerConnect(bool sendPing,
                                                                   const std::shared_ptr<IRemoteSession>& session,
                                                                   ConnectResult result) {
  const std::uint64_t id = session ? session->GetID() : 0;
  if (result != ConnectResult::Connected || !session) {
    oxhelper::LogFormatted(
        boost::wformat(L"CProcessCommandHandlerPing[%1%]::SimplePinger::SimplePingerConnect: connect failed") % id,
        kPingLogLevel);
    Report(false);
    return;
  }
  oxhelper::LogFormatted(
      boost::wformat(L"CProcessCommandHandlerPing[%1%]::SimplePinger::SimplePingerConnect: connect successful") % id,
      kPingLogLevel);
  if (!sendPing) {
    // Nobody holds a connect-only session after its outcome: left open, it
    // would stay in the session table (and hold its connection) until the
    // far end closed it.
    Report(true);
    session->DisconnectAndEndSession(kEndReason);
    return;
  }
  const auto carrier = std::dynamic_pointer_cast<Carrier>(session->GetCarrierNoThrow(oxhelper::CarrierType::PrimaryCarrier));
  // No result is reported here. It comes from the handler's destructor, whose answer of ID 0
  // reaches SimplePingerResult as a failure.
  if (!carrier) {
    oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerPing[%1%]::SimplePinger::SimplePingerConnect: remote "
                                          L"session has no carrier") %
                               id,
                           kPingLogLevel);
    return;
  }
  const auto settings = oxnetwork::GetGlobalMachineSettings();
  const auto ownId = static_cast<std::uint32_t>(settings ? settings->GetCachedClientID() : 0);
  // The own ID goes out with the lowest byte first: 0x12345678 becomes 78 56 34 12. Without
  // settings the ID is 0.
  const std::uint8_t body[4] = {static_cast<std::uint8_t>(ownId), static_cast<std::uint8_t>(ownId >> 8),
                                static_cast<std::uint8_t>(ownId >> 16), static_cast<std::uint8_t>(ownId >> 24)};
  carrier->SendCmd(oxhelper::CCommand(kCmdPing, body, sizeof body), {}, {});
  carrier->StartRead();
}

// An expected ID of 0 accepts any answer except 0. With 0 expected, 42 succeeds; with 42 expected,
// 43 fails; an answered 0 fails in both cases. The session is null when the call comes from the
// handler's destructor.
void CProcessCommandHandlerPing::SimplePinger::SimplePingerResult(const std::shared_ptr<IRemoteSession>& session,
                                                                  std::uint32_t answeredId) {
  const bool success =
      answeredId != 0 && (m_expectedId == 0 || answeredId == static_cast<std::uint32_t>(m_expectedId));
  Report(success);
  if (session) session->DisconnectAndEndSession(kEndReason);
}

CProcessCommandHandlerPing::CProcessCommandHandlerPing(IRemoteSession& session, AnswerCallback answer)
    : IProcessCommandHandler(session), m_answer(std::move(answer)) {}

// Turns a ping that ended without an answer into a failure. Exceptions are caught because one
// leaving a destructor would terminate the process.
CProcessCommandHandlerPing::~CProcessCommandHandlerPing() {
  if (!m_answered && m_answer) {
    try {
      m_answer(nullptr, 0);
    } catch (const std::exception& e) {
      oxhelper::LogException(L"CProcessCommandHandlerPing::~CProcessCommandHandlerPing()", e);
    }
  }
}

// m_answered is set first so that the destructor does not answer again. A body that is not exactly
// 4 bytes long leaves the ID at 0 and so counts as a failed ping.
void CProcessCommandHandlerPing::ReceivedCmdPingOk(const oxhelper::CCommand& command) {
  m_answered = true;
  const std::shared_ptr<IRemoteSession> session = GetRemoteSession().shared_from_this();
  std::uint32_t answeredId = 0;
  if (command.GetLength() == 4) {
    const std::uint8_t* data = command.GetData();
    answeredId = oxplatform::GetUInt32LE(data);
  }
  if (m_answer) m_answer(session, answeredId);
}

void CProcessCommandHandlerPing::Ping(std::shared_ptr<IRemoteSession>& session, const std::string& host,
                                      std::uint16_t port, const std::optional<oxhelper::ProxyOptions>& proxy,
                                      std::int32_t expectedId, bool sendPing, ResultCallback result) {
  auto pinger = std::make_shared<SimplePinger>(std::move(result), expectedId);
  ConnectHandler connectHandler = [pinger, sendPing](const std::shared_ptr<IRemoteSession>& s, ConnectResult r) {
    boost::asio::post(pinger->GetStrand(), [pinger, sendPing, s, r] { pinger->SimplePingerConnect(sendPing, s, r); });
  };
  AnswerCallback answerHandler;
  // A connect-only check installs no answer handler, so its result comes from the connect alone
  // and the destructor stays silent.
  if (sendPing) {
    answerHandler = [pinger](const std::shared_ptr<IRemoteSession>& s, std::uint32_t id) {
      boost::asio::post(pinger->GetStrand(), [pinger, s, id] { pinger->SimplePingerResult(s, id); });
    };
  }
  CreatePinger(session, host, IConnection::GetPortIndexFromPort(port), proxy, std::move(connectHandler),
               std::move(answerHandler));
}

void CProcessCommandHandlerPing::CreatePinger(std::shared_ptr<IRemoteSession>& session, const std::string& host,
                                              int portIndex, const std::optional<oxhelper::ProxyOptions>& proxy,
                                              ConnectHandler connectHandler, AnswerCallback answerHandler) {
  ConnectCallbacks callbacks;
  callbacks.commandHandlerFactory = [answerHandler](IRemoteSession& s) -> std::unique_ptr<IProcessCommandHandler> {
    return std::make_unique<CProcessCommandHandlerPing>(s, answerHandler);
  };
  std::shared_ptr<IConnection> connection;
  try {
    connection = CTcpConnectionBase::CreateConnectionOutgoing(portIndex, IRemoteSession::SessionType_Ping, callbacks);
  } catch (const std::exception& e) {
    oxhelper::LogException(L"CProcessCommandHandlerPing::CreatePinger()", e);
  }
  // The caller's variable is set before Connect is called, so it already holds the session when
  // the connect outcome arrives.
  session = connection ? connection->GetRemoteSession() : nullptr;
  auto* tcp = dynamic_cast<CTcpConnectionBase*>(connection.get());
  if (!session || !tcp) {
    // No connection for this port: the connect has failed.
    session = nullptr;
    // Called directly, but the handler made by Ping posts to the strand, so the result callback
    // does not run inside this call.
    if (connectHandler) connectHandler(nullptr, ConnectResult::Failed);
    return;
  }
  const std::uint16_t port = IConnection::GetPortFromPortIndex(portIndex);
  // Connect receives this in the place where the master request passes its connect timeout in
  // seconds: 5 for Port443, 6 for Http and 3 for the others.
  const std::uint32_t mode = portIndex == IConnection::Port443 ? 5 : portIndex == IConnection::Http ? 6 : 3;
  // The completion captures this copy because session is a reference to the caller's variable,
  // which may be gone or changed by then.
  const std::shared_ptr<IRemoteSession> created = session;
  tcp->Connect(host, port, proxy,
               [created, connectHandler](ConnectResult result) {
                 if (connectHandler) connectHandler(created, result);
               },
               mode);
  oxhelper::LogFormatted(boost::wformat(L"CProcessCommandHandlerPing[%1%]::CreatePinger(): %2%:%3%, Connection %4%") %
                             session->GetID() % oxhelper::StringToWString(host) % port % connection->GetConnectionID(),
                         kPingLogLevel);
}

}  // namespace oxasiolib
