#pragma once
// Publishes the invitations that the network side forwards from the servers
// (class 3): a command of type 72 reaches the direct signal as it is; one of
// type 31 with message kind 16 (parameter 7) carries a join command in its
// wire form in parameter 34, which is parsed and reaches the invitation
// signal. A nested command that does not parse (also a missing parameter 34)
// is logged at level 300 and dropped; other kinds and types are dropped
// silently. Nothing is answered to the network side.
//
// Threads: HandleIpcCommand runs where the endpoint dispatches and only
// posts a job (holding the handler weakly) to the GUI backend's strand; the
// job and every signal run there, one at a time, in the order posted. A job
// whose handler has gone does nothing. Must be owned by a shared pointer.

#include <cstdint>
#include <memory>

#include <boost/signals2/signal.hpp>

#include "ipc/IpcCommandHandlerBase.h"

namespace oxclientbase {
class IDispatcher;
}

namespace oxhelper {
class BCommand;
}

namespace oxguibackend::Detail {

class InvitationCommandHandler : public oxinterprocessbase::IpcCommandHandlerBase,
                                 public std::enable_shared_from_this<InvitationCommandHandler> {
 public:
  static constexpr std::uint8_t kCommandClass = 3;
  static constexpr std::uint8_t kMessageToClientType = 31;
  static constexpr std::uint8_t kDirectInvitationType = 72;
  static constexpr std::uint8_t kKindParam = 7;
  static constexpr std::uint8_t kNestedCommandParam = 34;
  static constexpr std::int32_t kInvitationKind = 16;
  // Shared with the master-message handler: a type-31 command reaches both.
  static constexpr int kPriority = 0;

  using CommandSignal = boost::signals2::signal<void(const std::shared_ptr<oxhelper::BCommand>&)>;

  explicit InvitationCommandHandler(std::shared_ptr<oxclientbase::IDispatcher> dispatcher);
  ~InvitationCommandHandler() override;

  // Posts the job and answers true at once. Throws std::bad_weak_ptr when the
  // handler is not owned by a shared pointer.
  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  // Class 3: types 31 and 72.
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

  CommandSignal& GetDirectSignal() { return m_directSignal; }
  CommandSignal& GetInvitationSignal() { return m_invitationSignal; }

 private:
  void HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command);
  void HandleMessageToClientCommand(const oxhelper::BCommand& command);

  CommandSignal m_directSignal;
  CommandSignal m_invitationSignal;
  const std::shared_ptr<oxclientbase::IDispatcher> m_dispatcher;
};

}  // namespace oxguibackend::Detail
