#pragma once
// A reachability test: a remote session to a host and port that only
// connects, or also sends CMD_PING (the own client ID) and waits for a fitting
// CMD_PINGOK. The outcome is reported once, as a boolean, by the pinger that
// owns it; the pinger's handlers run on its own strand.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/ProxyOptions.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IProcessCommandHandler.h"

namespace oxasiolib {

class CProcessCommandHandlerPing : public IProcessCommandHandler {
 public:
  // (session, answered ID); an empty session and 0 when none answered.
  using AnswerCallback = std::function<void(const std::shared_ptr<IRemoteSession>&, std::uint32_t)>;
  using ConnectHandler = std::function<void(const std::shared_ptr<IRemoteSession>&, ConnectResult)>;
  using ResultCallback = std::function<void(bool)>;

  static constexpr std::uint16_t kCmdPing = 16;
  static constexpr std::uint16_t kCmdPingOk = 17;
  static constexpr std::uint32_t kEndReason = 11;

  class SimplePinger : public std::enable_shared_from_this<SimplePinger> {
   public:
    // Expected ID 0 accepts any answered ID but 0.
    SimplePinger(ResultCallback result, std::int32_t expectedId);
    void SimplePingerConnect(bool sendPing, const std::shared_ptr<IRemoteSession>& session, ConnectResult result);
    void SimplePingerResult(const std::shared_ptr<IRemoteSession>& session, std::uint32_t answeredId);
    IConnection::Strand& GetStrand() { return m_strand; }

   private:
    void Report(bool success);

    IConnection::Strand m_strand;
    ResultCallback m_result;
    std::int32_t m_expectedId;
  };

  CProcessCommandHandlerPing(IRemoteSession& session, AnswerCallback answer);
  // Reports "no answer" (empty session, 0) when none came.
  ~CProcessCommandHandlerPing() override;

  // Connects to host and port and reports the outcome once; the session goes
  // out through the first argument (empty when no connection could be made).
  static void Ping(std::shared_ptr<IRemoteSession>& session, const std::string& host, std::uint16_t port,
                   const std::optional<oxhelper::ProxyOptions>& proxy, std::int32_t expectedId, bool sendPing,
                   ResultCallback result);
  // Makes the connection of the port index and its ping session and starts
  // the connect; a port index the connection layer refuses reports a failed
  // connect.
  static void CreatePinger(std::shared_ptr<IRemoteSession>& session, const std::string& host, int portIndex,
                           const std::optional<oxhelper::ProxyOptions>& proxy, ConnectHandler connectHandler,
                           AnswerCallback answerHandler);

  void ReceivedCmdPingOk(const oxhelper::CCommand& command) override;

 private:
  AnswerCallback m_answer;
  bool m_answered = false;
};

}  // namespace oxasiolib
