#pragma once
// The command socket of one remote session on the GUI side, and the sender of
// the session's statistics values beneath it. The session's objects (the
// login, the session endpoint, the remote-support session, the clipboard)
// write and read the session's commands through it; in this single process
// it is a CPseudoSocket over the command channel.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ipc/CBCommandCallback.h"

namespace oxhelper {
class BCommand;
}

namespace oxshared {

// Statistics values of a session, sent to the network side.
class IStatisticSender {
 public:
  virtual ~IStatisticSender() = default;
  // Stores the flag and sends it.
  virtual void SetStatisticsFlag(bool flag) = 0;
  virtual bool GetStatisticsFlag() const = 0;
  virtual void SendStatisticUInt64(std::int32_t key, std::uint64_t value) = 0;
  virtual void SendStatisticString(std::int32_t key, const std::wstring& value) = 0;
  virtual void SendStatisticInt64(std::int32_t key, std::int64_t value) = 0;
  virtual void SendStatisticBool(std::int32_t key, bool value) = 0;
};

class CGeneralSocket : public IStatisticSender {
 public:
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;
  // Returns true when it takes the command.
  using CommandHandler = std::function<bool(const CommandPtr& command)>;
  using WakeUpSlot = std::function<void()>;
  using ReplyCallback = oxclientbase::CBCommandCallback::Function;

  // States, and the results of Receive besides them.
  enum SocketState : int {
    State_Created = 0,
    State_Open = 1,
    State_Closing = 2,
    State_Closed = 3,
  };
  static constexpr int kReceivedCommand = 1;
  static constexpr int kNothingQueued = 4;
  // The carrier class callers send with.
  static constexpr std::int32_t kDefaultPriorityClass = 136;

  // A bound on what waits for a reader: the commands and their serialized
  // bytes. A command that would go past it closes the socket instead of
  // being queued; what was queued before is still read.
  struct ReceiveCap {
    std::size_t commands = 0;
    std::uint64_t bytes = 0;
  };

  // Takes the oldest queued command into `command` and returns 1. Otherwise,
  // after waiting (only with `wait`, while open or created: without a limit
  // for a zero or infinite time-out), returns 4 when open and the state
  // itself (0, 2 or 3) when not.
  virtual int Receive(CommandPtr& command, bool wait, const boost::posix_time::time_duration& timeout) = 0;
  // Sends the command to the process types; false when the socket cannot send.
  virtual bool Send(oxhelper::BCommand& command, std::int32_t priorityClass, std::uint32_t processTypes,
                    ReplyCallback callback = {}, std::uint32_t timeoutSeconds = 0) = 0;
  // Closes the socket and records the flag; true.
  virtual bool Close(bool flag) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() const = 0;
  virtual std::int32_t GetSessionID() const = 0;
  // The flag given to the last Close; false before.
  virtual bool GetCloseFlag() const = 0;
  // A number the socket's user keeps here; the socket does not use it.
  virtual void SetUserValue(std::int32_t value) = 0;
  virtual std::int32_t GetUserValue() const = 0;
  virtual bool IsClosingOrClosed() const = 0;
  // Sets the receive cap; none lifts it. A socket without a receive queue
  // ignores it.
  virtual void SetReceiveCap(const std::optional<ReceiveCap>& cap) {}
  // Both connections end by themselves when the tracked object is destroyed.
  virtual boost::signals2::connection ConnectCommandHandler(const CommandHandler& handler,
                                                            const std::weak_ptr<void>& tracked) = 0;
  virtual boost::signals2::connection ConnectWakeUp(const WakeUpSlot& slot, const std::weak_ptr<void>& tracked) = 0;
};

}  // namespace oxshared
