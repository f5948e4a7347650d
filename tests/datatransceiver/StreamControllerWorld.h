#pragma once
// A participant's transfer options over a session whose participant manager
// records stream registrations and whose partner may or may not support
// meeting commands, for the stream controller's tests and fuzz target. The
// manager replays the subscriptions it was told of to every slot that
// connects, on the connecting thread, as the session's manager does once it
// is synchronised. Header-only and free of the test framework.

#include <atomic>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/slot.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/commands/DataStream.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "datatransceiver/DataTransceiverType.h"
#include "datatransceiver/ITransferSession.h"
#include "datatransceiver/TransferParticipantOptions.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/TransferSocket.h"
#include "datatransceiver/TransferStreamController.h"
#include "tests/support/PipeSocket.h"
#include "tests/support/RecordingParticipantManager.h"

namespace oxtest::datatransceiver {

inline constexpr oxhelper::ParticipantIdentifier kStreamPartner =
    oxhelper::ParticipantIdentifier::FromClientAndSession(123456789, 7);
inline constexpr oxhelper::ParticipantIdentifier kStreamOwn =
    oxhelper::ParticipantIdentifier::FromClientAndSession(1001, 7);

class ReplayingParticipantManager : public RecordingParticipantManager {
 public:
  ReplayingParticipantManager() : RecordingParticipantManager(nullptr, kStreamOwn) {}

  // A subscription the manager knows before anyone connects.
  void KnowSubscription(const oxhelper::DataStream& stream, const oxhelper::ParticipantIdentifier& subscriber) {
    std::lock_guard lock(m_knownMutex);
    m_known.emplace_back(stream, subscriber);
  }
  boost::signals2::connection ConnectStreamSubscription(const SubscriptionSignal::slot_type& slot) override {
    boost::signals2::connection connection = RecordingParticipantManager::ConnectStreamSubscription(slot);
    std::vector<std::pair<oxhelper::DataStream, oxhelper::ParticipantIdentifier>> known;
    {
      std::lock_guard lock(m_knownMutex);
      known = m_known;
    }
    for (const auto& [stream, subscriber] : known) {
      if (!connection.connected()) break;
      try {
        slot(stream, subscriber, true);
      } catch (const boost::signals2::expired_slot&) {
      }
    }
    return connection;
  }

 private:
  std::mutex m_knownMutex;
  std::vector<std::pair<oxhelper::DataStream, oxhelper::ParticipantIdentifier>> m_known;
};

class TestTransferSession : public oxdatatransceiver::ITransferSession {
 public:
  bool PartnerSupportsMeetingCommands() const override { return meetingCommands.load(); }
  std::shared_ptr<oxshared::ICommonParticipantManager> GetParticipantManager() const override {
    return withManager.load() ? manager : nullptr;
  }

  std::atomic<bool> meetingCommands{true};
  std::atomic<bool> withManager{true};
  std::shared_ptr<ReplayingParticipantManager> manager = std::make_shared<ReplayingParticipantManager>();
};

struct StreamControllerWorld {
  StreamControllerWorld()
      : session(std::make_shared<TestTransferSession>()),
        sessionOptions(
            std::make_shared<oxdatatransceiver::TransferSessionOptions>(oxdatatransceiver::ParticipantMode::Server)),
        pipe(std::make_shared<PipeSocket>()),
        options(std::make_shared<oxdatatransceiver::TransferParticipantOptions>(2, sessionOptions, 3)) {
    sessionOptions->SetSession(std::static_pointer_cast<oxdatatransceiver::ITransferSession>(session));
    sessionOptions->SetTransferSocket(oxdatatransceiver::TransferSocket::Create(pipe));
    options->SetParticipantIdentifier(kStreamPartner);
  }

  // The classical file transfer's controller (type 0, stream type 6, tag 1)
  // unless told otherwise.
  template <class Controller = oxdatatransceiver::TransferStreamController>
  std::shared_ptr<Controller> Make(
      oxdatatransceiver::DataTransceiverType type = oxdatatransceiver::DataTransceiverType::ClassicalFileTransfer,
      std::int32_t streamType = 6, bool allParticipants = false, std::uint64_t tag = 1) {
    return std::make_shared<Controller>(type, streamType, allParticipants, static_cast<std::uint32_t>(tag),
                                        static_cast<std::uint32_t>(tag >> 32), options);
  }

  const ReplayingParticipantManager& Manager() const { return *session->manager; }
  ReplayingParticipantManager& Manager() { return *session->manager; }

  std::shared_ptr<TestTransferSession> session;
  std::shared_ptr<oxdatatransceiver::TransferSessionOptions> sessionOptions;
  std::shared_ptr<PipeSocket> pipe;
  std::shared_ptr<oxdatatransceiver::TransferParticipantOptions> options;
};

}  // namespace oxtest::datatransceiver
