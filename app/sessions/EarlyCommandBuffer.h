#pragma once
// Per-session commands of the command channel that arrive before their
// session is registered with the session manager: the latest one per session
// ID (parameter 252), kept until the session registers and takes it.
//
// The network side may announce sessions that never register, so the buffer
// keeps at most kMaxSessions IDs: a command for a new ID past that drops the
// command that has waited longest, and each drop is logged (rate-limited)
// with the number dropped so far.
//
// Threads: any; one mutex of its own, taken after the session manager's lock
// and never before it. Nothing is called under it.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "core/commands/BCommand.h"

namespace oxsessionmanagement {

class EarlyCommandBuffer {
 public:
  static constexpr std::size_t kMaxSessions = 256;

  // Keeps the command under its session ID, in place of an earlier one
  // (which then counts as the newest). An empty command is ignored.
  void Store(const std::shared_ptr<oxhelper::BCommand>& command);
  // Removes and returns the command of the ID; empty when there is none.
  std::shared_ptr<oxhelper::BCommand> Take(std::int32_t sessionId);
  std::size_t Size() const;

 private:
  struct Entry {
    std::shared_ptr<oxhelper::BCommand> command;
    std::list<std::int32_t>::iterator age;
  };

  mutable std::mutex m_mutex;
  std::map<std::int32_t, Entry> m_commands;
  // The IDs, the longest waiting first.
  std::list<std::int32_t> m_ages;
  std::uint64_t m_dropped = 0;
};

}  // namespace oxsessionmanagement
