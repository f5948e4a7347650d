#include "datatransceiver/classicalfiletransfer/DataTransceiverInstanceClassicalFileTransferBase.h"

#include <boost/format.hpp>

#include <functional>
#include <utility>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/ITransferProtocol.h"
#include "datatransceiver/TransferToParticipant.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferCommandSender.h"
#include "datatransceiver/classicalfiletransfer/ClassicalFileTransferOperationQueue.h"
#include "datatransceiver/classicalfiletransfer/ParticipantOptionsClassicalFileTransfer.h"

namespace oxdatatransceiver {

namespace {

const wchar_t kNotReady[] = L"DataTransceiverInstanceClassicalFileTransferBase::WaitUntilStreamReady: stream not ready";

void IgnoreRequest(const std::shared_ptr<ITransferProtocol>&, std::uint32_t, std::uint32_t, std::uint32_t) {}

}  // namespace

std::shared_ptr<ITransferProtocol> DataTransceiverInstanceClassicalFileTransferBase::MakeProtocol(
    const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options,
    const std::shared_ptr<DataTransceiverCommandsService>& service) {
  return TransferToParticipant::Create(DataTransceiverType::ClassicalFileTransfer,
                                       TransferToParticipant::kClassicalStreamType,
                                       TransferToParticipant::kClassicalStreamTag, options, service);
}

DataTransceiverInstanceClassicalFileTransferBase::DataTransceiverInstanceClassicalFileTransferBase(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options, std::shared_ptr<ITransferProtocol> protocol,
    std::shared_ptr<DataTransceiverCommandsService> service, oxhelper::DeadlineTimerFactory timers,
    boost::asio::io_context* io)
    : DataTransceiverBaseInstance(DataTransceiverType::ClassicalFileTransfer, options, std::move(protocol)),
      options_(std::move(options)),
      queue_(std::make_shared<ClassicalFileTransferOperationQueue>()),
      service_(std::move(service)),
      timers_(timers ? std::move(timers) : oxhelper::GetDefaultDeadlineTimerFactory()),
      io_(io) {}

DataTransceiverInstanceClassicalFileTransferBase::~DataTransceiverInstanceClassicalFileTransferBase() {
  std::unique_ptr<oxhelper::IDeadlineTimer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::move(timer_);
  }
  // A pending wait's handler holds the instance weakly: cancelling is enough.
  if (timer) timer->Cancel();
}

bool DataTransceiverInstanceClassicalFileTransferBase::OpenStream() {
  const std::shared_ptr<ITransferProtocol>& protocol = GetProtocol();
  if (!protocol) return false;
  return protocol->Start(1, 1, OpenedCallback(false), IgnoreRequest, ITransferProtocol::SendFunction());
}

bool DataTransceiverInstanceClassicalFileTransferBase::Reinit() {
  const std::shared_ptr<ITransferProtocol>& protocol = GetProtocol();
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) SetStreamStateLocked(kStreamNotReady);
  }
  if (options_) options_->GetCommandSender()->SetStreamId(0);
  if (!protocol) return false;
  if (oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(
        boost::wformat(
            L"DataTransceiverInstanceClassicalFileTransferBase::Reinit: Closing current Filetransfer-Stream with ID: %1%") %
            protocol->GetStreamId(),
        100);
  }
  return protocol->Reinit(1, 1, OpenedCallback(true), IgnoreRequest, ITransferProtocol::SendFunction());
}

void DataTransceiverInstanceClassicalFileTransferBase::ReinitComplete() { OnStreamOpened(true, true); }

std::function<void(bool)> DataTransceiverInstanceClassicalFileTransferBase::OpenedCallback(bool logged) {
  std::weak_ptr<DataTransceiverInstanceClassicalFileTransferBase> weak = weak_from_this();
  return [weak, logged](bool success) {
    const auto self = weak.lock();
    if (!self) return;
    if (logged && success)
      self->ReinitComplete();
    else
      self->OnStreamOpened(success, logged);
  };
}

void DataTransceiverInstanceClassicalFileTransferBase::OnStreamOpened(bool success, bool logged) {
  const std::shared_ptr<ITransferProtocol>& protocol = GetProtocol();
  const std::uint32_t streamId = protocol ? protocol->GetStreamId() : 0;
  // A protocol that could not make the stream reports no ready stream: the
  // waiting commands fail now instead of being sent on stream 0.
  const bool ready = success && protocol;
  if (ready && options_) options_->GetCommandSender()->SetStreamId(streamId);
  if (ready && logged && oxhelper::GetLogLevel() <= 100) {
    oxhelper::LogFormatted(
        boost::wformat(
            L"DataTransceiverInstanceClassicalFileTransferBase::ReinitComplete: Opened new Filetransfer-Stream with ID: %1%") %
            streamId,
        100);
  }
  std::lock_guard lock(mutex_);
  SetStreamStateLocked(ready ? kStreamReady : kStreamFailed);
}

bool DataTransceiverInstanceClassicalFileTransferBase::WaitUntilStreamReady() {
  std::shared_ptr<DataTransceiverCommandsService> service = service_;
  if (!service && options_) service = options_->GetCommandsService();
  std::shared_ptr<void> listening;
  if (service) {
    std::weak_ptr<DataTransceiverInstanceClassicalFileTransferBase> weak = weak_from_this();
    listening = service->ListenForInterruption([weak] {
      if (auto self = weak.lock()) self->OnInterrupted();
    });
    // Interrupted before the wait: what waits behind the interruption ends.
    if (service->GetInterruptEvent()->GetState() != 0) OnInterrupted();
  }
  {
    std::lock_guard lock(mutex_);
    if (!stopped_ && !timerArmed_ && streamReady_.GetState() == kStreamNotReady) {
      if (!timer_) {
        try {
          timer_ = oxhelper::MakeDeadlineTimer(io_ ? *io_ : oxhelper::GetIOService(), timers_);
        } catch (const std::exception& e) {
          // No I/O service left (the process is ending): nothing can open the stream.
          oxhelper::LogException(L"DataTransceiverInstanceClassicalFileTransferBase::WaitUntilStreamReady", e);
          SetStreamStateLocked(kStreamFailed);
        }
      }
      if (timer_) {
        timerArmed_ = true;
        const std::uint64_t generation = ++timerGeneration_;
        std::weak_ptr<DataTransceiverInstanceClassicalFileTransferBase> weak = weak_from_this();
        timer_->AsyncWait(StreamWaitLimit(), [weak, generation](const boost::system::error_code& ec) {
          if (ec) return;
          if (auto self = weak.lock()) self->OnWaitExpired(generation);
        });
      }
    }
  }
  const std::int32_t state = streamReady_.Wait(boost::posix_time::time_duration(boost::posix_time::not_a_date_time));
  listening.reset();
  if (state == kStreamReady) return true;
  if (state == kStreamInterrupted) {
    {
      std::lock_guard lock(mutex_);
      if (streamReady_.GetState() == kStreamInterrupted) streamReady_.Reset();
    }
    oxhelper::LogText(L"DataTransceiverInstanceClassicalFileTransferBase::WaitUntilStreamReady: interrupted", 100);
    return false;
  }
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    report = !failureReported_;
    failureReported_ = true;
  }
  if (report) oxhelper::LogText(kNotReady, 300);
  return false;
}

void DataTransceiverInstanceClassicalFileTransferBase::Stop() {
  std::lock_guard lock(mutex_);
  SetStreamStateLocked(kStreamStopped);
  stopped_ = true;
}

std::int32_t DataTransceiverInstanceClassicalFileTransferBase::GetStreamState() const {
  return streamReady_.GetState();
}

void DataTransceiverInstanceClassicalFileTransferBase::OnWaitExpired(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (!timerArmed_ || generation != timerGeneration_) return;
  timerArmed_ = false;
  if (streamReady_.GetState() == kStreamNotReady) SetStreamStateLocked(kStreamFailed);
}

void DataTransceiverInstanceClassicalFileTransferBase::OnInterrupted() {
  std::lock_guard lock(mutex_);
  if (!stopped_ && streamReady_.GetState() == kStreamNotReady) streamReady_.Set(kStreamInterrupted, 1);
}

void DataTransceiverInstanceClassicalFileTransferBase::SetStreamStateLocked(std::int32_t state) {
  if (stopped_) return;
  if (state != kStreamFailed && timerArmed_) {
    // The stream's state is settled (or reset): the pending limit no longer applies.
    timerArmed_ = false;
    ++timerGeneration_;
    if (timer_) timer_->Cancel();
  }
  if (state == kStreamNotReady) {
    failureReported_ = false;
    streamReady_.Reset();
    return;
  }
  if (state == kStreamReady) failureReported_ = false;
  streamReady_.Set(state, 1);
}

}  // namespace oxdatatransceiver
