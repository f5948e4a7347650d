#pragma once
// Sends the classical file-transfer commands of one partner through the
// session's transfer socket, and stamps every new command with the partner's
// file-transfer stream: parameter 246 when the session's partner takes
// meeting commands, else stream header 7.
//
// Threads: any. The stream id is set from the stream's callbacks while the
// commands service's worker reads it.

#include <atomic>
#include <cstdint>
#include <memory>

namespace oxhelper {
class BCommand;
}

#include "datatransceiver/ITransferSocket.h"

namespace oxdatatransceiver {

class TransferSessionOptions;

class ClassicalFileTransferCommandSender {
 public:
  // The stream header's stream id of a command without parameter 246.
  static constexpr std::uint32_t kLegacyStreamType = 7;

  // Reads once whether the session's partner takes meeting commands (false
  // without options or session).
  explicit ClassicalFileTransferCommandSender(std::shared_ptr<TransferSessionOptions> sessionOptions);
  ClassicalFileTransferCommandSender(const ClassicalFileTransferCommandSender&) = delete;
  ClassicalFileTransferCommandSender& operator=(const ClassicalFileTransferCommandSender&) = delete;

  void SetStreamId(std::uint32_t streamId) { streamId_.store(streamId); }
  std::uint32_t GetStreamId() const { return streamId_.load(); }
  bool UsesStream() const { return useStream_; }
  // True without a stream to wait for, or once the stream is open.
  bool IsReady() const { return !useStream_ || streamId_.load() != 0; }

  void Stamp(oxhelper::BCommand& command) const;
  // Hands the command to the session's socket (class 136, process types 1)
  // when there is one and it is open; true when the socket took it.
  bool Send(oxhelper::BCommand& command) const;
  // The same with a callback that the session answers once the command's
  // last packet went to a carrier. Only a data stream answers so: on the
  // legacy channel the callback is let go of at once.
  bool Send(oxhelper::BCommand& command, const ITransferSocket::ReplyCallback& sent) const;

 private:
  const std::shared_ptr<TransferSessionOptions> sessionOptions_;
  const bool useStream_;
  std::atomic<std::uint32_t> streamId_{0};
};

}  // namespace oxdatatransceiver
