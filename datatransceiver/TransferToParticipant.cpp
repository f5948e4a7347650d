/*
 * Runs the transfers with one participant: it registers a main stream, makes the sending and
 * receiving transfers, and keeps them by transfer id. Start or Reinit stores the flags, the
 * request handler and the send function that later transfers are built with, so one of them comes
 * first. A sending transfer waits until its stream is ready, through OnStreamCreated, the pending
 * map and OnStreamSubscribed, while a receiving one is made at once. Callbacks given to the stream
 * controller hold only a weak self, so a late reply does not keep the protocol alive. Shared state
 * is read and changed under m_mutex, and callbacks and transfers are started outside it.
 */
#include "datatransceiver/TransferToParticipant.h"

#include <boost/format.hpp>
#include <utility>

#include "core/runtime/Logging.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/IIncomingTransfer.h"
#include "datatransceiver/IOutgoingTransfer.h"
#include "datatransceiver/ITransferParticipantOptions.h"
#include "datatransceiver/ReceiveDataFromParticipant.h"
#include "datatransceiver/ReceiveFilesFromParticipant.h"
#include "datatransceiver/SendDataToParticipant.h"
#include "datatransceiver/SendFilesToParticipant.h"
#include "datatransceiver/TransferControl.h"
#include "datatransceiver/TransferStreamController.h"
#include "datatransceiver/UncarriedBudget.h"

namespace oxdatatransceiver {

namespace {

// The lowest partner version with which a sending transfer gets a stream of its own. Versions 0 to
// 2 send over the main stream.
constexpr std::int32_t kDedicatedStreamVersion = 3;

std::int32_t PartnerVersionOf(const std::shared_ptr<ITransferParticipantOptions>& options) {
  // Missing options count as version 0, which lies below kDedicatedStreamVersion and so leads to
  // the main stream.
  return options ? options->GetPartnerVersion() : 0;
}

// Ends a transfer that a registration replaced, outside the mutex.
template <class Transfer>
void EndReplaced(const std::shared_ptr<Transfer>& replaced) {
  if (replaced) replaced->EndQuietly();
}

}  // namespace

std::shared_ptr<TransferToParticipant> TransferToParticipant::Create(
    DataTransceiverType type, std::int32_t streamType, std::uint64_t streamTag,
    std::shared_ptr<ITransferParticipantOptions> options,
    std::shared_ptr<DataTransceiverCommandsService> commandsService) {
  return std::make_shared<TransferToParticipant>(type, streamType, streamTag, std::move(options),
                                                 std::move(commandsService));
}

TransferToParticipant::TransferToParticipant(DataTransceiverType type, std::int32_t streamType,
                                             std::uint64_t streamTag,
                                             std::shared_ptr<ITransferParticipantOptions> options,
                                             std::shared_ptr<DataTransceiverCommandsService> commandsService)
    : TransferProtocol(type, std::move(options), std::move(commandsService)) {
  std::lock_guard lock(m_mutex);
  // The tag is split into its low and high words, which the controller joins again when it
  // registers: 0x0000000200000001 is passed as 1 and 2. The false makes it register with the
  // options' participant, not with all participants.
  m_streamController = std::make_shared<TransferStreamController>(type, streamType, false,
                                                                  static_cast<std::uint32_t>(streamTag),
                                                                  static_cast<std::uint32_t>(streamTag >> 32), m_options);
  m_transferControl = std::make_shared<TransferControl>(TransferControl::kTransferTypeSteered, type,
                                                       PartnerVersionOf(m_options),
                                                       m_options ? m_options->GetUncarriedBudget() : nullptr);
}

TransferToParticipant::~TransferToParticipant() {
  std::uint32_t mainStream = 0;
  std::shared_ptr<TransferStreamController> controller;
  {
    std::lock_guard lock(m_mutex);
    mainStream = m_mainStreamId;
    controller = m_streamController;
  }
  // Id 0 means there is no main stream to close. The controller may outlive this object, since
  // pending replies and the functions from MakeCloseStream hold it too.
  if (mainStream != 0 && controller) controller->CloseStream(mainStream, true);
}

bool TransferToParticipant::Start(std::uint8_t sendingFlag, std::uint8_t receivingFlag, StartedCallback started,
                                  RequestHandler requestHandler, SendFunction send) {
  // The returned true says only that the request was taken. Whether the main stream exists is told
  // later through the started callback.
  Begin(sendingFlag, receivingFlag, std::move(started), std::move(requestHandler), std::move(send), false);
  return true;
}

bool TransferToParticipant::Reinit(std::uint8_t sendingFlag, std::uint8_t receivingFlag, StartedCallback started,
                                   RequestHandler requestHandler, SendFunction send) {
  Begin(sendingFlag, receivingFlag, std::move(started), std::move(requestHandler), std::move(send), true);
  return true;
}

void TransferToParticipant::Begin(std::uint8_t sendingFlag, std::uint8_t receivingFlag, StartedCallback started,
                                  RequestHandler requestHandler, SendFunction send, bool reinit) {
  std::shared_ptr<TransferStreamController> controller;
  std::uint32_t oldStream = 0;
  {
    std::lock_guard lock(m_mutex);
    m_sendingFlag = sendingFlag;
    m_receivingFlag = receivingFlag;
    m_requestHandler = std::move(requestHandler);
    m_send = std::move(send);
    controller = m_streamController;
    // The old id is cleared in the same locked step that takes it, so GetStreamId answers 0 until
    // the new stream is registered, and the old stream cannot be closed a second time by the
    // destructor.
    if (reinit) oldStream = std::exchange(m_mainStreamId, 0);
  }
  if (!controller) return;
  if (oldStream != 0) controller->CloseStream(oldStream, true);
  const std::weak_ptr<TransferToParticipant> weak = weak_from_this();
  controller->CreateStream([weak, started = std::move(started)](bool success, std::uint32_t streamId) {
    if (const std::shared_ptr<TransferToParticipant> self = weak.lock()) {
      self->OnMainStreamCreated(success, streamId, started);
    }
  });
  // The slot connected by Start stays connected and serves every stream of this controller.
  // Subscribing again on Reinit would deliver each notification twice.
  if (reinit) return;
  controller->SubscribeStreamEvents(
      [weak](std::uint32_t streamId, bool enabled, const oxhelper::ParticipantIdentifier&) {
        if (const std::shared_ptr<TransferToParticipant> self = weak.lock()) self->OnStreamSubscribed(streamId, enabled);
      });
}

void TransferToParticipant::OnMainStreamCreated(bool success, std::uint32_t streamId, const StartedCallback& started) {
  if (success) {
    // The id is stored before the started callback runs, so that the callback can already use
    // GetStreamId or register transfers. A failure leaves the id as it was.
    std::lock_guard lock(m_mutex);
    m_mainStreamId = streamId;
  }
  if (started) started(success);
}

void TransferToParticipant::CreateDataStreamAndWaitForSubscription(ReadyCallback ready) {
  if (!ready) return;
  // With partner version 2 and main stream 5, ready gets (true, 5) at once on the calling thread.
  // With version 3 a new stream is registered and ready waits for its subscription, except for
  // classical file transfer, which uses the main stream whatever the version. The main stream
  // should be registered by then, as its id is 0 before that.
  if (PartnerVersionOf(m_options) < kDedicatedStreamVersion || m_type == DataTransceiverType::ClassicalFileTransfer) {
    ready(true, GetStreamId());
    return;
  }
  std::shared_ptr<TransferStreamController> controller;
  {
    std::lock_guard lock(m_mutex);
    controller = m_streamController;
  }
  if (!controller) return;
  // Wraps ready so that it can wait in the pending map. It holds the service itself rather than
  // this object, so it can still be posted when the protocol is gone; the ready callbacks made
  // here check their own weak self.
  ReadyCallback subscribed = [service = m_commandsService, ready = std::move(ready)](bool enabled,
                                                                                    std::uint32_t streamId) {
    if (oxhelper::GetLogLevel() <= 70) {
      oxhelper::LogFormatted(boost::wformat(L"OutgoingTransfer::CreateDataStreamAndWaitForSubscription: data stream "
                                            L"%1% subscribed. Enabled: %2%") %
                                 streamId % (enabled ? 1 : 0),
                             70);
    }
    // The transfer is made on the commands service, as the partner's
    // commands are handled; a protocol without one makes it here.
    if (service) {
      service->Post([ready, enabled, streamId] { ready(enabled, streamId); });
    } else {
      ready(enabled, streamId);
    }
  };
  const std::weak_ptr<TransferToParticipant> weak = weak_from_this();
  controller->CreateStream([weak, subscribed = std::move(subscribed)](bool success, std::uint32_t streamId) {
    if (const std::shared_ptr<TransferToParticipant> self = weak.lock()) {
      self->OnStreamCreated(success, streamId, subscribed);
    }
  });
}

void TransferToParticipant::OnStreamCreated(bool success, std::uint32_t streamId, const ReadyCallback& subscribed) {
  if (!success) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"TransferToParticipant::OnStreamCreated: stream created failed", 300);
    }
    // Nothing was put into the pending map, so the waiting caller has to be answered here; no
    // subscription will come for a stream that does not exist.
    subscribed(false, 0);
    return;
  }
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"TransferToParticipant::OnStreamCreated: data stream created: %1%") % streamId,
                           70);
  }
  ReadyCallback replaced;
  std::lock_guard lock(m_mutex);
  // The entry has to be in place when this method returns, because the controller tells the early
  // subscriptions again right after its ready callback. They reach OnStreamSubscribed, which looks
  // for the entry.
  replaced = std::exchange(m_pendingSubscriptions[streamId], subscribed);
  // A replaced callback goes after the lock (declared before it).
}

void TransferToParticipant::OnStreamSubscribed(std::uint32_t streamId, bool enabled) {
  ReadyCallback subscribed;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_pendingSubscriptions.find(streamId);
    // Notifications come for every stream the partner reports, the main stream included, and those
    // without a waiting caller end here.
    if (found == m_pendingSubscriptions.end()) return;
    subscribed = std::move(found->second);
    // The entry is taken out with the first notification, so each wait is answered once and a
    // repeated subscription does not start the transfer again. A first notification with enabled
    // false also ends the wait, and ready then gets false.
    m_pendingSubscriptions.erase(found);
  }
  // Called after the lock is released, since without a commands service this runs ready on the
  // spot, and ready locks m_mutex to store the transfer.
  if (subscribed) subscribed(enabled, streamId);
}

std::function<void(std::uint32_t, bool)> TransferToParticipant::MakeCloseStream() const {
  std::shared_ptr<TransferStreamController> controller;
  {
    std::lock_guard lock(m_mutex);
    controller = m_streamController;
  }
  // Captures the controller itself, not the protocol, so a transfer can close its stream even
  // after the protocol is destroyed.
  return [controller](std::uint32_t streamId, bool flag) {
    if (controller) controller->CloseStream(streamId, flag);
  };
}

template <class Map, class Transfer>
typename Map::mapped_type TransferToParticipant::Store(Map& map, std::uint32_t transferId,
                                                       const std::shared_ptr<Transfer>& transfer) {
  // The map creates an empty entry for a new id, so the result is null then; for an id already in
  // use it is the transfer that was there. The caller holds m_mutex and ends the returned transfer
  // after releasing it.
  return std::exchange(map[transferId], transfer);
}

void TransferToParticipant::StartSendingData(std::uint32_t transferId, std::shared_ptr<IDataSource> source,
                                             ReadyCallback ready) {
  const std::weak_ptr<TransferToParticipant> weak = weak_from_this();
  // MakeCloseStream is evaluated here, while the callback is built, because it locks m_mutex and
  // the callback body makes the transfer under that same mutex.
  CreateDataStreamAndWaitForSubscription([weak, transferId, source = std::move(source), ready = std::move(ready),
                                          closeStream = MakeCloseStream()](bool enabled, std::uint32_t streamId) {
    const std::shared_ptr<TransferToParticipant> self = weak.lock();
    std::uint32_t mainStream = 0;
    if (self) {
      std::shared_ptr<SendDataToParticipant> transfer;
      std::shared_ptr<IOutgoingTransfer> replaced;
      {
        // The transfer is built and stored under one lock, so its flag, send function and main
        // stream belong together and a Reinit on another thread cannot change them halfway.
        std::lock_guard lock(self->m_mutex);
        mainStream = self->m_mainStreamId;
        if (enabled) {
          transfer = std::make_shared<SendDataToParticipant>(transferId, self->m_options, self->m_transferControl,
                                                             self->m_send, mainStream, streamId, closeStream,
                                                             self->m_sendingFlag, source);
          replaced = Store(self->m_outgoing, transferId, transfer);
        }
      }
      EndReplaced(replaced);
      if (transfer) {
        transfer->Start();
        // A data transfer has a single block, so its one item is started right away. This follows
        // Start, and both come after a replaced transfer with the same id has been ended.
        transfer->StartItem(0, false, 0);
      }
    }
    // Here ready gets the main stream's id, or 0 when the protocol is gone, not the id of the
    // stream the data goes over. RegisterSendingFiles passes on the latter.
    if (ready) ready(enabled, mainStream);
  });
}

void TransferToParticipant::RegisterReceivingData(std::uint32_t transferId, std::shared_ptr<IDataSink> sink) {
  std::shared_ptr<ReceiveDataFromParticipant> transfer;
  std::shared_ptr<IIncomingTransfer> replaced;
  {
    std::lock_guard lock(m_mutex);
    // A receiver needs no stream of its own and waits for no subscription: it is built with the
    // main stream's id as it is now and is registered when this call returns.
    transfer = std::make_shared<ReceiveDataFromParticipant>(transferId, m_options, m_transferControl, m_send,
                                                            m_mainStreamId, m_receivingFlag, std::move(sink));
    replaced = Store(m_incoming, transferId, transfer);
  }
  EndReplaced(replaced);
  transfer->Start();
  transfer->StartItem(0, 0);
}

void TransferToParticipant::RegisterSendingFiles(std::uint32_t transferId, std::shared_ptr<IFileDataSource> source,
                                                 ReadyCallback ready, SendFunction send, ProgressCallback progress) {
  const std::weak_ptr<TransferToParticipant> weak = weak_from_this();
  CreateDataStreamAndWaitForSubscription([weak, transferId, source = std::move(source), ready = std::move(ready),
                                          send = std::move(send), progress = std::move(progress),
                                          closeStream = MakeCloseStream()](bool enabled, std::uint32_t streamId) {
    if (const std::shared_ptr<TransferToParticipant> self = weak.lock(); self && enabled) {
      std::shared_ptr<SendFilesToParticipant> transfer;
      std::shared_ptr<IOutgoingTransfer> replaced;
      {
        std::lock_guard lock(self->m_mutex);
        // A send function given for this transfer takes precedence, and an empty one falls back to
        // the one from Start or Reinit. Both stream ids are passed, and they are equal when the
        // main stream carries the files.
        transfer = std::make_shared<SendFilesToParticipant>(
            transferId, self->m_type, self->m_options, self->m_transferControl, send ? send : self->m_send,
            self->m_mainStreamId, streamId, closeStream, self->m_sendingFlag, progress, source);
        replaced = Store(self->m_outgoing, transferId, transfer);
      }
      EndReplaced(replaced);
      // Unlike the data transfer, no item is started here; only the transfer itself is.
      transfer->Start();
    }
    if (ready) ready(enabled, streamId);
  });
}

void TransferToParticipant::RegisterReceivingFiles(std::uint32_t transferId, std::shared_ptr<IFileDataSink> sink,
                                                   SendFunction send) {
  std::shared_ptr<ReceiveFilesFromParticipant> transfer;
  std::shared_ptr<IIncomingTransfer> replaced;
  {
    std::lock_guard lock(m_mutex);
    transfer = std::make_shared<ReceiveFilesFromParticipant>(transferId, m_options, m_transferControl,
                                                             send ? std::move(send) : m_send, m_mainStreamId,
                                                             m_receivingFlag, std::move(sink));
    replaced = Store(m_incoming, transferId, transfer);
  }
  EndReplaced(replaced);
  // Called after the lock is released and after a replaced receiver has ended, so two receivers
  // with one transfer id are not started side by side.
  transfer->Start();
}

std::uint32_t TransferToParticipant::GetStreamId() const {
  std::lock_guard lock(m_mutex);
  return m_mainStreamId;
}

void TransferToParticipant::OnTransferRequest(std::uint32_t transferId, std::uint32_t first, std::uint32_t second) {
  RequestHandler handler;
  {
    std::lock_guard lock(m_mutex);
    // The handler is copied and then called without the mutex, so it can answer the request by
    // registering a transfer on this protocol, which locks m_mutex. Reinit may also replace the
    // stored handler while the copy is running.
    handler = m_requestHandler;
  }
  if (!handler) return;
  // Called by whoever holds the protocol; during its destruction nobody does.
  if (const std::shared_ptr<TransferToParticipant> self = weak_from_this().lock()) {
    handler(self, transferId, first, second);
  }
}

}  // namespace oxdatatransceiver
