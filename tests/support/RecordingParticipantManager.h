#pragma once
// A session's participant manager for tests and fuzz targets: the classic GUI
// manager with its stream operations recorded instead of sent. Stream
// registrations are kept with their reply callbacks (a test answers them),
// subscriptions asked for are recorded, and the stream signals are the test's
// to fire: what the pseudo router would report. Header-only and free of the
// test framework.

#include <atomic>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "ipc/CBCommandCallback.h"
#include "participants/CParticipantManager.h"

namespace oxtest {

class RecordingParticipantManager : public oxshared::CParticipantManager {
 public:
  struct Registration {
    std::int32_t streamType = 0;
    ReplyCallback callback;
    oxshared::StreamProperties properties;
    // Values only the twelve-value form passes (false from the other).
    bool flag109 = false;
    bool doubleLayered = false;
  };

  explicit RecordingParticipantManager(std::shared_ptr<oxshared::INetworkSideChannel> channel,
                                       const oxhelper::ParticipantIdentifier& own)
      : CParticipantManager({}, std::move(channel)) {
    SetMyParticipantIdentifier(own);
  }

  bool RegisterNewStream(std::int32_t streamType, ReplyCallback callback,
                         const oxshared::StreamProperties& properties) override {
    std::lock_guard lock(m_recordMutex);
    m_registrations.push_back({streamType, std::move(callback), properties});
    return true;
  }
  // Recorded in the same list, its values in the properties' fields.
  bool RegisterNewStream(std::int32_t streamType, ReplyCallback callback, std::uint8_t priority, bool prioritized,
                         std::uint32_t compression, bool suspendInCongestion, bool noAutoSubscribe,
                         std::uint64_t features, bool bucket, const oxhelper::ParticipantIdentifier& target,
                         bool flag109, bool doubleLayered) override {
    oxshared::StreamProperties properties;
    properties.priority = priority;
    properties.prioritized = prioritized ? 1 : 0;
    properties.compression = static_cast<std::int32_t>(compression);
    properties.flags106And102 =
        static_cast<std::uint16_t>((suspendInCongestion ? 0x01 : 0) | (noAutoSubscribe ? 0x100 : 0));
    properties.features = features;
    properties.bucket = bucket ? 1 : 0;
    properties.target = target;
    std::lock_guard lock(m_recordMutex);
    m_registrations.push_back({streamType, std::move(callback), properties, flag109, doubleLayered});
    return true;
  }
  bool CheckAndSubscribeNewStream(const oxhelper::DataStream& stream) override {
    std::lock_guard lock(m_recordMutex);
    m_subscribeRequests.push_back(stream);
    return true;
  }
  // A stream the network side registered, as the manager's table would hold it:
  // looked up before the manager's own table.
  void DeclareStream(std::uint32_t streamId, std::uint32_t streamType, const oxhelper::ParticipantIdentifier& source) {
    oxclientbase::RegisteredStream registered;
    registered.source = source;
    registered.stream = Stream(streamType, streamId, source);
    std::lock_guard lock(m_recordMutex);
    m_declared[streamId] = registered;
  }
  std::int32_t GetRegStream(std::uint32_t streamId, oxclientbase::RegisteredStream& stream) const override {
    {
      std::lock_guard lock(m_recordMutex);
      if (const auto it = m_declared.find(streamId); it != m_declared.end()) {
        stream = it->second;
        return oxclientbase::PMResult_Done;
      }
    }
    return CParticipantManager::GetRegStream(streamId, stream);
  }
  boost::signals2::connection ConnectStreamRegistered(const StreamSignal::slot_type& slot) override {
    return m_registered.connect(slot);
  }
  boost::signals2::connection ConnectStreamSubscription(const SubscriptionSignal::slot_type& slot) override {
    return m_subscription.connect(slot);
  }

  std::vector<Registration> Registrations() const {
    std::lock_guard lock(m_recordMutex);
    return m_registrations;
  }
  std::vector<oxhelper::DataStream> SubscribeRequests() const {
    std::lock_guard lock(m_recordMutex);
    return m_subscribeRequests;
  }

  // The network side's answer to registration `index`: from `registering`
  // (the own participant unless given), with the stream ID and error.
  void AnswerRegistration(std::size_t index, std::uint32_t streamId, std::int32_t error = 0,
                          const oxhelper::ParticipantIdentifier& registering = {}) {
    const Registration registration = Registrations().at(index);
    oxhelper::BCommand answer(1);
    answer.SetCommandClass(6);
    oxhelper::SetParamParticipantIdentifier(answer, 1,
                                            registering.IsValid() ? registering : GetMyParticipantIdentifier());
    answer.AddParamUInt(3, streamId);
    answer.AddParamInt(4, error);
    answer.AddParamInt(100, registration.streamType);
    if (registration.callback) registration.callback(answer, oxclientbase::CBCommandCallback::Result_Answer);
  }
  // A registration that got no answer (time-out or abort).
  void FailRegistration(std::size_t index, oxclientbase::CBCommandCallback::ECallbackResult result) {
    const Registration registration = Registrations().at(index);
    if (registration.callback) registration.callback(oxhelper::BCommand(), result);
  }

  // The streams the network side reports, as the pseudo router would.
  static oxhelper::DataStream Stream(std::uint32_t streamType, std::uint32_t streamId,
                                     const oxhelper::ParticipantIdentifier& source) {
    oxhelper::DataStream stream;
    stream.m_streamType = streamType;
    stream.m_streamId = streamId;
    stream.m_sourceParticipant = source;
    return stream;
  }
  void ReportNewStream(const oxhelper::DataStream& stream) { m_registered(stream); }
  void ReportSubscription(const oxhelper::DataStream& stream, const oxhelper::ParticipantIdentifier& subscriber,
                          bool subscribed = true) {
    m_subscription(stream, subscriber, subscribed);
  }
  // The synchronisation state reported from now on, in place of the manager's own.
  void ReportSynchronisationState(std::int32_t state) { m_reportedState = state; }
  std::int32_t GetSynchronisationState() const override {
    const std::int32_t reported = m_reportedState.load();
    return reported >= 0 ? reported : oxshared::CParticipantManager::GetSynchronisationState();
  }
  // The own stream of the type got its ID and the own participant subscribed it.
  void ReportOwnStreamSubscribed(std::uint32_t streamType, std::uint32_t streamId) {
    const oxhelper::ParticipantIdentifier own = GetMyParticipantIdentifier();
    ReportSubscription(Stream(streamType, streamId, own), own);
  }

 private:
  std::atomic<std::int32_t> m_reportedState{-1};
  mutable std::mutex m_recordMutex;
  std::map<std::uint32_t, oxclientbase::RegisteredStream> m_declared;
  std::vector<Registration> m_registrations;
  std::vector<oxhelper::DataStream> m_subscribeRequests;
  StreamSignal m_registered;
  SubscriptionSignal m_subscription;
};

}  // namespace oxtest
