#pragma once
// A remote sender that records each send with its handlers and completes
// nothing by itself: a test completes a send by calling the handlers it kept
// (or, with `keep` false, only counts sends). Sends may come from any thread;
// tests that send from other threads read through Sends().

#include "core/commands/CCommand.h"
#include "core/runtime/PlatformDescriptors.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IRemoteSender.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace oxtest::transporttest {

class RecordingRemoteSender : public oxasiolib::IRemoteSender {
 public:
  struct Send {
    oxhelper::CCommand command;
    oxasiolib::SendHandler handler;
    oxasiolib::SendHandler ackHandler;
    oxhelper::CarrierType selection;
  };

  void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler handler, oxasiolib::SendHandler ackHandler,
                   oxhelper::CarrierType selection) override {
    std::lock_guard lock(mutex);
    ++total;
    if (keep) sends.push_back({command, std::move(handler), std::move(ackHandler), selection});
  }
  void DisconnectAndEndSession(std::uint32_t reason) override {
    std::lock_guard lock(mutex);
    ends.push_back(reason);
  }
  std::uint64_t GetId() const override { return id; }

  // A copy of the sends so far.
  std::vector<Send> Sends() const {
    std::lock_guard lock(mutex);
    return sends;
  }

  mutable std::mutex mutex;
  std::uint64_t id = 4711;
  bool keep = true;
  std::uint64_t total = 0;
  std::vector<Send> sends;
  std::vector<std::uint32_t> ends;
};

}  // namespace oxtest::transporttest
