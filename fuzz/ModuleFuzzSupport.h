#pragma once
// For the module fuzz targets: the run state an input asks for, and the
// check of what a session sent since the last check. Every command must be of class 12, of a type the target allows, on
// the stream the target names for that type; anything else traps, naming the
// target and what was wrong.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "core/commands/BCommand.h"
#include "remotesupport/ModuleRunStateTypeHelper.h"
#include "tests/support/PipeSocket.h"

namespace oxfuzz {

// The run state that three bits of an input ask a module for: 1
// initialised, 2 pending, 3 started, 4 stopped, 5 error; 0 for the others
// (0 and 6: none; 7 is the target's own, a module made anew).
inline std::uint32_t AskedRunState(std::uint8_t bits) {
  static const std::uint32_t kStates[] = {0,
                                          oxremotesupport::RunState_Initialized,
                                          oxremotesupport::RunState_Pending,
                                          oxremotesupport::RunState_Started,
                                          oxremotesupport::RunState_Stopped,
                                          oxremotesupport::RunState_Error,
                                          0,
                                          0};
  return kStates[bits & 7];
}

class SentModuleCommands {
 public:
  // The stream ID each allowed command type must leave on.
  SentModuleCommands(const char* target, std::map<std::uint8_t, std::uint32_t> streamOfType)
      : m_target(target), m_streamOfType(std::move(streamOfType)) {}

  // Checks the commands sent after those checked before.
  void Check(const std::vector<oxtest::PipeSocket::SentRecord>& sent) {
    for (std::size_t i = m_checked; i < sent.size(); ++i) {
      const oxhelper::BCommand& command = sent[i].command;
      if (command.GetCommandClass() != 12) Trap("a command of another class was sent", command);
      const auto allowed = m_streamOfType.find(command.GetCommandType());
      if (allowed == m_streamOfType.end()) Trap("a command of another type was sent", command);
      if (static_cast<std::uint32_t>(command.GetStreamId()) != allowed->second) {
        Trap("a command left on another stream than its type's", command);
      }
    }
    m_checked = sent.size();
  }
  // Counts what was sent so far as checked.
  void Skip(std::size_t sent) { m_checked = sent; }

 private:
  [[noreturn]] void Trap(const char* what, const oxhelper::BCommand& command) const {
    std::fprintf(stderr, "%s: %s (class %d, type %d, stream %d)\n", m_target, what, command.GetCommandClass(),
                 command.GetCommandType(), static_cast<int>(command.GetStreamId()));
    std::abort();
  }

  const char* const m_target;
  const std::map<std::uint8_t, std::uint32_t> m_streamOfType;
  std::size_t m_checked = 0;
};

}  // namespace oxfuzz
