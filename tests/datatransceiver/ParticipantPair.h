#pragma once
// Two participants' transfer protocols to each other, the device's and the
// partner's, both TransferToParticipant as the instances make them: each side
// has a session whose participant manager (the classic GUI manager on a
// recording channel) is served by one StreamBroker, its participant options
// with a file-transfer status handler and a data-transfer status handler
// that note into the side's StatusLog, and a commands service of its own.
// A side's send function serialises each command and hands the parsed copy
// to the other side's commands service, where that side's protocol
// processes it: no side calls the other directly.
//
// Teardown: the way across closes (later sends are dropped), the commands
// services run out their queues and stop, then the protocols and their
// transfers go. Header-only and free of the test framework.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/DataTransceiverType.h"
#include "datatransceiver/FileTransferStatusHandler.h"
#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/TransferSocket.h"
#include "datatransceiver/TransferToParticipant.h"
#include "participants/CParticipantManager.h"
#include "tests/datatransceiver/RecordingTransceivers.h"
#include "tests/datatransceiver/StatusLog.h"
#include "tests/support/PipeSocket.h"
#include "tests/support/RecordingNetworkSideChannel.h"
#include "tests/support/StreamBroker.h"

namespace oxtest::datatransceiver {

inline constexpr oxhelper::ParticipantIdentifier kDevice =
    oxhelper::ParticipantIdentifier::FromClientAndSession(1001, 31);
inline constexpr oxhelper::ParticipantIdentifier kPeer =
    oxhelper::ParticipantIdentifier::FromClientAndSession(2002, 31);

// The session of one side as the transfer engine asks it.
class PairSession : public oxdatatransceiver::ITransferSession {
 public:
  explicit PairSession(std::shared_ptr<oxshared::ICommonParticipantManager> manager) : m_manager(std::move(manager)) {}
  bool PartnerSupportsMeetingCommands() const override { return true; }
  std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const override { return m_manager; }

 private:
  const std::shared_ptr<oxshared::ICommonParticipantManager> m_manager;
};

struct PairOptions {
  oxdatatransceiver::DataTransceiverType type = oxdatatransceiver::DataTransceiverType::ClassicalFileTransfer;
  std::int32_t streamType = oxdatatransceiver::TransferToParticipant::kClassicalStreamType;
  std::uint64_t streamTag = oxdatatransceiver::TransferToParticipant::kClassicalStreamTag;
  // The wire kind (2 classical file transfer, 3 clipboard) and the version
  // each side knows of the other.
  std::int32_t kind = 2;
  std::int32_t version = 3;
  // The broker subscribes the other side to a new stream at once (false:
  // the test subscribes it).
  bool subscribeOthers = false;
  std::uint32_t firstStreamId = 8;
};

class ParticipantPair {
 public:
  using Options = PairOptions;

  // One way across: commands serialised and parsed on their way.
  struct Way {
    std::mutex mutex;
    bool open = true;
    std::shared_ptr<oxdatatransceiver::DataTransceiverCommandsService> target;
    std::weak_ptr<oxdatatransceiver::TransferToParticipant> protocol;
    std::vector<oxhelper::BCommand> sent;
  };

  struct Side {
    Side(const oxhelper::ParticipantIdentifier& own, const oxhelper::ParticipantIdentifier& other,
         const Options& pair, const std::wstring& name)
        : participant(own),
          channel(std::make_shared<RecordingNetworkSideChannel>()),
          manager(std::make_shared<oxshared::CParticipantManager>(std::weak_ptr<oxshared::IParticipantManagerOwner>(),
                                                                  channel)),
          session(std::make_shared<PairSession>(manager)),
          sessionOptions(std::make_shared<oxdatatransceiver::TransferSessionOptions>(
              oxdatatransceiver::ParticipantMode::Server)),
          pipe(std::make_shared<PipeSocket>()),
          options(std::make_shared<oxdatatransceiver::TransferParticipantOptions>(pair.kind, sessionOptions,
                                                                                  pair.version)),
          fileStatus(oxdatatransceiver::FileTransferStatusHandler::Create()),
          dataStatus(std::make_shared<RecordingDataStatusHandler>(dataEvents)),
          service(std::make_shared<oxdatatransceiver::DataTransceiverCommandsService>(name)),
          way(std::make_shared<Way>()) {
      manager->SetMyParticipantIdentifier(own);
      sessionOptions->SetSession(std::static_pointer_cast<oxdatatransceiver::ITransferSession>(session));
      sessionOptions->SetTransferSocket(oxdatatransceiver::TransferSocket::Create(pipe));
      options->SetParticipantIdentifier(other);
      options->SetFileTransferStatusHandler(fileStatus);
      options->SetDataTransferStatusHandler(dataStatus);
      fileEvents.Listen(*fileStatus);
      service->Start();
      protocol = oxdatatransceiver::TransferToParticipant::Create(pair.type, pair.streamType, pair.streamTag,
                                                                  options, service);
    }

    // The side's send function: to the other side's way.
    oxdatatransceiver::ITransferProtocol::SendFunction Send() const {
      return [way = way](oxhelper::BCommand& command, const oxdatatransceiver::ITransferProtocol::ReplyCallback&) {
        const oxhelper::ByteArrayTuple bytes = command.Serialize();
        std::shared_ptr<oxhelper::BCommand> parsed = oxhelper::BCommand::CreateFromByteArray(bytes);
        std::lock_guard lock(way->mutex);
        if (!way->open) return;
        way->sent.push_back(command);
        if (!parsed || !way->target) return;
        way->target->Post([protocol = way->protocol, parsed] {
          if (const auto alive = protocol.lock()) alive->ProcessCommand(parsed);
        });
      };
    }
    // Every command this side sent, in order.
    std::vector<oxhelper::BCommand> Sent() const {
      std::lock_guard lock(way->mutex);
      return way->sent;
    }

    oxhelper::ParticipantIdentifier participant;
    std::shared_ptr<RecordingNetworkSideChannel> channel;
    std::shared_ptr<oxshared::CParticipantManager> manager;
    std::shared_ptr<PairSession> session;
    std::shared_ptr<oxdatatransceiver::TransferSessionOptions> sessionOptions;
    std::shared_ptr<PipeSocket> pipe;
    std::shared_ptr<oxdatatransceiver::TransferParticipantOptions> options;
    std::shared_ptr<oxdatatransceiver::FileTransferStatusHandler> fileStatus;
    StatusLog fileEvents;
    StatusLog dataEvents;
    std::shared_ptr<RecordingDataStatusHandler> dataStatus;
    std::shared_ptr<oxdatatransceiver::DataTransceiverCommandsService> service;
    std::shared_ptr<Way> way;
    std::shared_ptr<oxdatatransceiver::TransferToParticipant> protocol;
  };

  explicit ParticipantPair(Options options = Options())
      : options(options),
        broker(StreamBroker::Options{options.subscribeOthers, options.firstStreamId}),
        device(kDevice, kPeer, options, L"Device commands"),
        partner(kPeer, kDevice, options, L"Partner commands") {
    device.way->target = partner.service;
    device.way->protocol = partner.protocol;
    partner.way->target = device.service;
    partner.way->protocol = device.protocol;
    broker.Join(device.channel, device.manager, kDevice, L"Device");
    broker.Join(partner.channel, partner.manager, kPeer, L"Ann");
    broker.Synchronise();
  }
  ParticipantPair(const ParticipantPair&) = delete;
  ParticipantPair& operator=(const ParticipantPair&) = delete;
  ~ParticipantPair() {
    for (Side* side : {&device, &partner}) {
      std::lock_guard lock(side->way->mutex);
      side->way->open = false;
    }
    device.service->Stop();
    partner.service->Stop();
    device.protocol.reset();
    partner.protocol.reset();
  }

  // Both protocols started, sending and receiving, with their send
  // functions and the handlers given; true when both main streams exist.
  bool Start(oxdatatransceiver::ITransferProtocol::RequestHandler deviceHandler = {},
             oxdatatransceiver::ITransferProtocol::RequestHandler partnerHandler = {}) {
    bool deviceStarted = false;
    bool partnerStarted = false;
    device.protocol->Start(1, 1, [&deviceStarted](bool success) { deviceStarted = success; },
                           std::move(deviceHandler), device.Send());
    partner.protocol->Start(1, 1, [&partnerStarted](bool success) { partnerStarted = success; },
                            std::move(partnerHandler), partner.Send());
    return deviceStarted && partnerStarted;
  }
  // Everything posted to either commands service so far has run.
  bool Settle() {
    bool settled = true;
    for (int i = 0; i < 3; ++i) settled = Drain(device.service) && Drain(partner.service) && settled;
    return settled;
  }

  const Options options;
  StreamBroker broker;
  Side device;
  Side partner;
};

}  // namespace oxtest::datatransceiver
