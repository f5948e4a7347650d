#pragma once
// The common part of the classical file transfer's per-partner instances
// (the serving one and the client one): the partner's options, its transfer
// protocol, the operation queue and the file-transfer stream the partner's
// commands travel on.
//
// The stream-ready event: 0 not ready, 1 ready, 2 failed (the stream did not
// open within kStreamWaitLimit, or the protocol reported it could not make
// it), 4 stopped. A wait on an unset event arms a timer of the timer seam
// (steady clock); a stream that never opens so costs one limit, not one per
// command: once failed, later waits return at once until the stream opens
// (OpenStream's callback, ReinitComplete). Stop is final. An interruption of
// the commands service (a partner's Abort) ends a wait too (3, interrupted):
// the wait returns false and the stream is not ready again, for a later wait
// to wait anew.
//
// Threads: OpenStream, Reinit and the waits run on the commands service's
// worker; the stream callbacks on the transfer engine's threads; the timer on
// the shared I/O service; Stop on any thread. The stream state is guarded by
// one mutex of the instance; the protocol is called without it.

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/runtime/CEvent.h"
#include "core/runtime/DeadlineTimer.h"
#include "datatransceiver/DataTransceiverBaseInstance.h"

namespace oxhelper {
class BCommand;
}

namespace oxdatatransceiver {

class ClassicalFileTransferOperationQueue;
class DataTransceiverCommandsService;
class ITransferProtocol;
class ParticipantOptionsClassicalFileTransfer;

class DataTransceiverInstanceClassicalFileTransferBase
    : public DataTransceiverBaseInstance,
      public std::enable_shared_from_this<DataTransceiverInstanceClassicalFileTransferBase> {
 public:
  static constexpr std::int32_t kStreamNotReady = 0;
  static constexpr std::int32_t kStreamReady = 1;
  static constexpr std::int32_t kStreamFailed = oxhelper::CEvent::kTimedOut;
  static constexpr std::int32_t kStreamInterrupted = 3;
  static constexpr std::int32_t kStreamStopped = 4;
  static boost::posix_time::time_duration StreamWaitLimit() { return boost::posix_time::seconds(30); }

  // The partner's protocol for the classical stream (type 6, tag 1).
  static std::shared_ptr<ITransferProtocol> MakeProtocol(
      const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options,
      const std::shared_ptr<DataTransceiverCommandsService>& service);

  // Timers from the factory (the default one when empty) on the service
  // (the process-wide I/O service when null).
  DataTransceiverInstanceClassicalFileTransferBase(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options,
                                                   std::shared_ptr<ITransferProtocol> protocol,
                                                   std::shared_ptr<DataTransceiverCommandsService> service,
                                                   oxhelper::DeadlineTimerFactory timers = {},
                                                   boost::asio::io_context* io = nullptr);
  ~DataTransceiverInstanceClassicalFileTransferBase() override;

  // Asks the protocol for the stream (flags 1 and 1); the protocol's result.
  bool OpenStream();
  // The stream is not ready until the protocol replaced it (ReinitComplete).
  bool Reinit();
  // The new stream is ready (the protocol's answer to Reinit).
  virtual void ReinitComplete();
  // True once the stream is ready; false (logged once per failure) when it
  // failed, did not open within the limit, or the instance stopped; false
  // when the commands service is interrupted meanwhile.
  bool WaitUntilStreamReady();
  // Ends every wait now and for good.
  void Stop();
  std::int32_t GetStreamState() const;

  // The partner's classical command; true when the instance took it.
  virtual bool ProcessClassicalCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // Told after every change of the transceiver's instances.
  virtual void SetSeveralParticipants(bool several) = 0;

  const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& GetClassicalOptions() const { return options_; }
  const std::shared_ptr<ClassicalFileTransferOperationQueue>& GetOperationQueue() const { return queue_; }
  const std::shared_ptr<DataTransceiverCommandsService>& GetCommandsService() const { return service_; }
  // The timer seam the instance was given (for its operations' waits).
  const oxhelper::DeadlineTimerFactory& GetTimers() const { return timers_; }
  boost::asio::io_context* GetTimerService() const { return io_; }

 private:
  // The protocol's stream-made callback, holding the instance weakly.
  std::function<void(bool)> OpenedCallback(bool logged);
  void OnStreamOpened(bool success, bool logged);
  void OnWaitExpired(std::uint64_t generation);
  void OnInterrupted();
  void SetStreamStateLocked(std::int32_t state);

  const std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options_;
  const std::shared_ptr<ClassicalFileTransferOperationQueue> queue_;
  const std::shared_ptr<DataTransceiverCommandsService> service_;
  const oxhelper::DeadlineTimerFactory timers_;
  boost::asio::io_context* const io_;
  oxhelper::CEvent streamReady_;

  mutable std::mutex mutex_;
  std::unique_ptr<oxhelper::IDeadlineTimer> timer_;  // under mutex_
  std::uint64_t timerGeneration_ = 0;                // under mutex_
  bool timerArmed_ = false;                          // under mutex_
  bool failureReported_ = false;                     // under mutex_
  bool stopped_ = false;                             // under mutex_
};

}  // namespace oxdatatransceiver
