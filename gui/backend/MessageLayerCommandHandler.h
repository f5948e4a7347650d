#pragma once
// Publishes the master messages that the network side forwards from the
// servers (class 3, type 31 with message kind 6 in parameter 7): mode 1
// (parameter 30) reaches the message signal, mode 2 the answer signal with
// the callback result 0 (a regular answer). A message without a mode, or
// with another one, is logged at level 100 and dropped; other kinds and
// types are dropped silently. Nothing is answered to the network side.
//
// Threads: HandleIpcCommand runs where the endpoint dispatches and only
// posts a job (holding the handler weakly) to the GUI backend's strand; the
// job and every signal run there, one at a time, in the order posted. A job
// whose handler has gone does nothing. Must be owned by a shared pointer.

#include <cstdint>
#include <memory>

#include <boost/signals2/signal.hpp>

#include "ipc/CBCommandCallback.h"
#include "ipc/IpcCommandHandlerBase.h"

namespace oxclientbase {
class IDispatcher;
}

namespace oxhelper {
class BCommand;
}

namespace oxguibackend::Detail {

class MessageLayerCommandHandler : public oxinterprocessbase::IpcCommandHandlerBase,
                                   public std::enable_shared_from_this<MessageLayerCommandHandler> {
 public:
  static constexpr std::uint8_t kCommandClass = 3;
  static constexpr std::uint8_t kMessageToClientType = 31;
  static constexpr std::uint8_t kKindParam = 7;
  static constexpr std::uint8_t kModeParam = 30;
  static constexpr std::int32_t kMasterMessageKind = 6;
  static constexpr std::int32_t kMessageMode = 1;
  static constexpr std::int32_t kAnswerMode = 2;
  // Shared with the invitation handler: a type-31 command reaches both.
  static constexpr int kPriority = 0;

  using AnswerSignal = boost::signals2::signal<void(const std::shared_ptr<oxhelper::BCommand>&,
                                                    oxclientbase::CBCommandCallback::ECallbackResult)>;
  using MessageSignal = boost::signals2::signal<void(const std::shared_ptr<oxhelper::BCommand>&)>;

  explicit MessageLayerCommandHandler(std::shared_ptr<oxclientbase::IDispatcher> dispatcher);
  ~MessageLayerCommandHandler() override;

  // Posts the job and answers true at once. Throws std::bad_weak_ptr when the
  // handler is not owned by a shared pointer.
  bool HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) override;
  // Class 3: type 31.
  void GetCommandRegistrations(oxinterprocessbase::IpcCommandRegistrations& registrations) const override;

  AnswerSignal& GetAnswerSignal() { return m_answerSignal; }
  MessageSignal& GetMessageSignal() { return m_messageSignal; }

 private:
  void HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command);
  void HandleMasterMessage(const std::shared_ptr<oxhelper::BCommand>& command);

  const std::shared_ptr<oxclientbase::IDispatcher> m_dispatcher;
  AnswerSignal m_answerSignal;
  MessageSignal m_messageSignal;
};

}  // namespace oxguibackend::Detail
