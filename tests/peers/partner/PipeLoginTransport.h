#pragma once
// The scripted partner's end of a pipe socket: what the device sends through
// the socket is queued for the partner's reads, what the partner sends is
// pushed to the device's reader. Closing the socket ends the partner's reads.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "core/commands/BCommand.h"
#include "peers/partner/LoginClient.h"
#include "support/PipeSocket.h"

namespace oxtest {

class PipeLoginTransport : public peers::ILoginTransport {
 public:
  explicit PipeLoginTransport(std::shared_ptr<PipeSocket> pipe) : m_pipe(std::move(pipe)) {
    std::weak_ptr<State> weak = m_state;
    m_pipe->SetPartner([weak](PipeSocket&, const oxhelper::BCommand& sent) {
      if (std::shared_ptr<State> state = weak.lock()) {
        {
          std::lock_guard lock(state->mutex);
          state->queue.push_back(std::make_shared<oxhelper::BCommand>(sent));
        }
        state->arrived.notify_all();
      }
    });
  }
  ~PipeLoginTransport() override { m_pipe->SetPartner({}); }

  bool Send(const oxhelper::BCommand& command) override {
    if (m_pipe->IsClosed()) return false;
    m_pipe->Push(command);
    return true;
  }

  std::shared_ptr<oxhelper::BCommand> Receive(std::chrono::milliseconds timeout) override {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_state->mutex);
    while (m_state->queue.empty()) {
      if (m_pipe->IsClosed()) return nullptr;
      // Short waits: a closed socket is seen without a signal of its own.
      const auto next = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
      m_state->arrived.wait_until(lock, next);
      if (std::chrono::steady_clock::now() >= until && m_state->queue.empty()) return nullptr;
    }
    std::shared_ptr<oxhelper::BCommand> command = m_state->queue.front();
    m_state->queue.pop_front();
    return command;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::shared_ptr<oxhelper::BCommand>> queue;
  };
  std::shared_ptr<PipeSocket> m_pipe;
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace oxtest
