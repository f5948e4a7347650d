#pragma once
// A session for the classical file transfer's command sender: a session
// whose partner does or does not take meeting commands, and a transfer
// socket that keeps every command it is given (and, when told to, first
// shows it to the test, which may hold the sending thread there).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/commands/BCommand.h"
#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferSessionOptions.h"

namespace oxtest {

class ClassicalSession : public oxdatatransceiver::ITransferSession {
 public:
  explicit ClassicalSession(bool meetingCommands) : meetingCommands_(meetingCommands) {}
  bool PartnerSupportsMeetingCommands() const override { return meetingCommands_; }
  std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const override { return nullptr; }

 private:
  const bool meetingCommands_;
};

class RecordingTransferSocket : public oxdatatransceiver::ITransferSocket {
 public:
  struct Sent {
    oxhelper::BCommand command;
    std::int32_t priorityClass;
    std::uint32_t processTypes;
  };

  std::int32_t SendCommand(oxhelper::BCommand& command, const ReplyCallback&, std::int32_t priorityClass,
                           std::uint32_t processTypes) override {
    if (beforeSend) beforeSend(command);
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({command, priorityClass, processTypes});
    return 1;
  }
  std::int32_t IsConnected() const override { return connected ? 1 : 0; }

  std::vector<Sent> Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // The commands sent since the last call.
  std::vector<oxhelper::BCommand> TakeNew() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<oxhelper::BCommand> fresh;
    for (std::size_t i = taken_; i < sent_.size(); ++i) fresh.push_back(sent_[i].command);
    taken_ = sent_.size();
    return fresh;
  }

  bool connected = true;
  // Set before the first command is sent; runs on the sending thread.
  std::function<void(const oxhelper::BCommand&)> beforeSend;

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  std::size_t taken_ = 0;
};

// Session options with the session and, unless told otherwise, the socket.
struct ClassicalSessionOptions {
  explicit ClassicalSessionOptions(bool meetingCommands, bool withSocket = true)
      : session(std::make_shared<ClassicalSession>(meetingCommands)),
        socket(std::make_shared<RecordingTransferSocket>()),
        options(std::make_shared<oxdatatransceiver::TransferSessionOptions>(oxdatatransceiver::ParticipantMode::Server)) {
    options->SetSession(session);
    if (withSocket) options->SetTransferSocket(socket);
  }

  std::shared_ptr<ClassicalSession> session;
  std::shared_ptr<RecordingTransferSocket> socket;
  std::shared_ptr<oxdatatransceiver::TransferSessionOptions> options;
};

}  // namespace oxtest
