#pragma once
// The GUI side's channel to the network side for tests and fuzz targets: it
// records every command handed to it with its mask, reply callback and
// time-out. A test may refuse sends, or answer a send at once (the answer
// function runs on the sending thread, outside the recorder's lock, before
// SendCommand returns). Header-only and free of the test framework.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "ipc/INetworkSideChannel.h"

namespace oxtest {

class RecordingNetworkSideChannel : public oxshared::INetworkSideChannel {
 public:
  struct Sent {
    oxhelper::BCommand command;
    std::uint32_t processTypes = 0;
    ReplyCallback callback;
    std::uint32_t timeoutSeconds = 0;
  };
  // Called with each accepted command; its result, when there is one, is
  // handed to the callback as the answer.
  using AnswerFunction = std::function<std::optional<oxhelper::BCommand>(const oxhelper::BCommand&)>;

  bool SendCommand(const oxhelper::BCommand& command, std::uint32_t processTypes, ReplyCallback callback,
                   std::uint32_t timeoutSeconds) override {
    AnswerFunction answer;
    std::function<bool(const oxhelper::BCommand&)> refusal;
    {
      std::lock_guard lock(m_mutex);
      refusal = m_refusal;
    }
    if (refusal && refusal(command)) return false;
    {
      std::lock_guard lock(m_mutex);
      if (!m_accept) return false;
      m_sent.push_back({command, processTypes, callback, timeoutSeconds});
      answer = m_answer;
    }
    if (answer) {
      std::optional<oxhelper::BCommand> reply = answer(command);
      if (reply && callback) callback(*reply, oxclientbase::CBCommandCallback::Result_Answer);
    }
    return true;
  }
  std::uint32_t GetOwnProcessType() const override { return m_ownType.load(); }
  std::uint32_t GetRunningProcessTypes() const override { return m_runningTypes.load(); }
  std::uint32_t GetConnectedProcessTypes() const override { return m_connectedTypes.load(); }
  // The process type the channel reports as its own (2 unless set) and the
  // connected types (1 unless set).
  void SetOwnProcessType(std::uint32_t type) { m_ownType.store(type); }
  void SetConnectedProcessTypes(std::uint32_t types) { m_connectedTypes.store(types); }
  // The running types the network side reports (3 unless set).
  void SetRunningProcessTypes(std::uint32_t types) { m_runningTypes.store(types); }

  std::vector<Sent> SentCommands() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  std::size_t SentCount() const {
    std::lock_guard lock(m_mutex);
    return m_sent.size();
  }
  // The commands of one type and class.
  std::vector<oxhelper::BCommand> SentOf(std::uint8_t type, std::uint8_t commandClass) const {
    std::vector<oxhelper::BCommand> found;
    std::lock_guard lock(m_mutex);
    for (const Sent& sent : m_sent) {
      if (sent.command.GetCommandType() == type && sent.command.GetCommandClass() == commandClass) {
        found.push_back(sent.command);
      }
    }
    return found;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_sent.clear();
  }
  // Refuses the commands the predicate picks (none when empty).
  void SetRefusal(std::function<bool(const oxhelper::BCommand&)> refusal) {
    std::lock_guard lock(m_mutex);
    m_refusal = std::move(refusal);
  }
  void SetAccept(bool accept) {
    std::lock_guard lock(m_mutex);
    m_accept = accept;
  }
  void SetAnswer(AnswerFunction answer) {
    std::lock_guard lock(m_mutex);
    m_answer = std::move(answer);
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Sent> m_sent;
  bool m_accept = true;
  std::function<bool(const oxhelper::BCommand&)> m_refusal;
  AnswerFunction m_answer;
  std::atomic<std::uint32_t> m_ownType{2};
  std::atomic<std::uint32_t> m_connectedTypes{1};
  std::atomic<std::uint32_t> m_runningTypes{3};
};

}  // namespace oxtest
