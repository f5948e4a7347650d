#pragma once
// The program's stand-in for the phone's platform handing the app a meeting
// link: once the device is online, the GUI side asks the network side to
// join the meeting (the meeting request of connection kind 9, with the
// meeting's password when given), then asks the meeting's issuer to be let
// in (class 8 type 1, state 2) and follows the session: one line for each
// verdict,
//
//   meeting: joined (state 5)              the session is authenticated
//   meeting: refused (state N)             meeting state 0 or 7, or the session ended first
//   meeting: not joined (STATUS)           the master or the router refused the request
//   meeting: password requested (N)        the router asked again (N counts its requests
//                                          of the password from 1); the retry password
//                                          answers it once, later requests are given up
//   meeting: message from the partner: T   a message (class 4 type 1) of the meeting's partner
//
// The partner's messages it reads from the session's socket. Otherwise it
// only looks at the commands of its session (the channel's session
// parameter) and answers not handled, so the handlers behind it still take
// each command. Threads: the channel's dispatch threads and the main loop
// (Start); one mutex guards its state, lines and answers go out after it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/MeetingJoinOptions.h"
#include "ipc/IpcCommandHandlerBase.h"

#include <boost/signals2/connection.hpp>

namespace oxinterprocessbase {
class InterProcessBase;
}
namespace oxshared {
class CPseudoSocket;
}

namespace oxapplication {



class MeetingJoin : public oxinterprocessbase::IpcCommandHandlerBase,
                    public std::enable_shared_from_this<MeetingJoin> {
 public:
  static constexpr int kPriority = -1990;
  using Printer = std::function<void(const std::string&)>;

  static std::shared_ptr<MeetingJoin> Create(const std::shared_ptr<oxinterprocessbase::InterProcessBase>& endpoint,
                                             MeetingJoinOptions options, std::function<std::uint32_t()> ownId,
                                             Printer print);
  MeetingJoin(std::weak_ptr<oxinterprocessbase::InterProcessBase> endpoint, MeetingJoinOptions options,
              std::function<std::uint32_t()> ownId, Printer print);
  ~MeetingJoin() override;

  // Sends the meeting request (only the first call).
  void Start();

  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;
  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;

 private:
  void Send(oxhelper::BCommand command, std::uint32_t processMask);
  // Under the mutex: the verdict's line once.
  void Verdict(const std::string& line, std::vector<std::string>& lines);

  const std::weak_ptr<oxinterprocessbase::InterProcessBase> m_endpoint;
  const MeetingJoinOptions m_options;
  const std::function<std::uint32_t()> m_ownId;
  const Printer m_print;
  const std::int32_t m_sessionId;
  std::mutex m_mutex;
  bool m_started = false;
  bool m_decided = false;
  bool m_retryUsed = false;
  // The session's socket, where the partner's messages arrive (made by Start).
  std::shared_ptr<oxshared::CPseudoSocket> m_socket;
  boost::signals2::connection m_message;
};

}  // namespace oxapplication
