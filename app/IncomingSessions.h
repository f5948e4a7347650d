#pragma once
// The device's incoming sessions as the program follows them, until the
// application's session manager takes them over: it is the owner an admitted
// login hands its session to, and it tells, one report each, what happens to
// a session: the partner asks, the login admits or refuses it, it ends.
//
// A session handed over is kept until the network side reports its end: its
// socket stays registered and open, and what the partner sends on it is
// taken and dropped (one log line each), since nothing serves the partner yet;
// at the end the socket is closed and the session let go.
//
// What it reads on the channel it only looks at (it answers not handled, so
// the handlers behind it still take each command): the session commands
// started (class 2, type 1) and the network side's ended (type 4 naming who
// asked for the end; the same type without it asks for an end or disables a
// session's socket, and is no end), the login's status texts
// (class 1, type 7), and the prompts shown (class 1, type 93, kind 0). A
// status text is the verdict of the session it names (the channel's session
// parameter); one that names none belongs to the oldest session still
// waiting for its verdict.
//
// Threads: the channel's dispatch threads and the login's thread. One mutex
// guards the tables; reports go out after it is released. The reports of
// one session follow each other as their causes do (the verdict comes from
// the login the session's start began, the end after the verdict).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "authentication/IIncomingLoginOwner.h"
#include "ipc/IpcCommandHandlerBase.h"

namespace oxapplication {

class IncomingSessions : public oxshared::IIncomingLoginOwner,
                         public oxinterprocessbase::IpcCommandHandlerBase,
                         public std::enable_shared_from_this<IncomingSessions> {
 public:
  // Asked before every other handler of these commands.
  static constexpr int kPriority = -2000;

  enum class Event { Asked, Allowed, Denied, Ended };
  struct Report {
    Event event = Event::Asked;
    std::int32_t session = 0;
    std::uint32_t partner = 0;
    // Why, where it is known (a denial nobody could decide, the end).
    std::string reason;
  };
  using Observer = std::function<void(const Report&)>;

  // `promptsAnswerable` is false when nobody can see the screens: a session
  // denied after its prompt was raised is then reported as such.
  IncomingSessions(Observer observer, bool promptsAnswerable);

  // Makes the object and registers it with the endpoint (none: nothing is
  // watched, hand-overs are still kept).
  static std::shared_ptr<IncomingSessions> Create(
      const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint, Observer observer,
      bool promptsAnswerable);

  bool ChangeToServerMode(const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                          const std::shared_ptr<oxshared::CConnectParam>& connectParam) override;
  std::shared_ptr<oxshared::IRemoteSupportAccessFunctions> CreateRemoteSupportAccessFunctions() override;

  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

  // The sessions handed over and not ended yet.
  std::size_t Live() const;
  // Lets every session go (the application's stop).
  void Clear();

  // The line the program prints for a report: "partner 123 456 789 asks for
  // a session", "session allowed", "session denied[: why]", "session ended
  // (why)".
  static std::string Line(const Report& report);

 private:
  struct Pending {
    std::int32_t session = 0;
    std::uint32_t partner = 0;
    bool prompted = false;
  };
  struct Held {
    std::shared_ptr<oxshared::CPseudoSocket> socket;
    std::shared_ptr<void> tracked;
    boost::signals2::scoped_connection discarding;
  };

  // Under the mutex: the reports that the command makes.
  void Observe(const oxhelper::BCommand& command, std::vector<Report>& reports);

  const Observer m_observer;
  const bool m_promptsAnswerable;
  mutable std::mutex m_mutex;
  // The sessions asked for and not decided yet, oldest first.
  std::vector<Pending> m_pending;
  std::map<std::int32_t, std::uint32_t> m_partners;
  std::map<std::int32_t, std::unique_ptr<Held>> m_held;
};

}  // namespace oxapplication
