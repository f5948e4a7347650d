#pragma once
// The pseudo router of a session's data streams for tests: the GUI-side
// participant managers of two (or more) participants send their stream
// registrations and subscriptions to it through their recording channels, and
// it answers as the network side would. A registration gets the next stream
// ID in its answer, and every manager is told of the stream (meeting command
// 1) and of its subscriptions (meeting command 3): the owner's own at once,
// the others' too unless the test holds them back (then the test subscribes
// them, or a manager asks itself). Synchronise gives every manager the
// participants with their names and ends its synchronisation.
//
// Everything it delivers runs on the thread that sent the registration or
// subscription (or called it), after its own mutex is released. Header-only
// and free of the test framework.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "participants/ICommonParticipantManager.h"
#include "tests/support/RecordingNetworkSideChannel.h"

namespace oxtest {

class StreamBroker {
 public:
  struct Options {
    // Subscribe every participant to a new stream (the stream asks for it);
    // false: only its owner, the others when the test or they ask.
    bool subscribeOthers = true;
    std::uint32_t firstStreamId = 1401;
  };

  StreamBroker() : StreamBroker(Options()) {}
  explicit StreamBroker(Options options) : m_options(options), m_nextStreamId(options.firstStreamId) {}
  StreamBroker(const StreamBroker&) = delete;
  StreamBroker& operator=(const StreamBroker&) = delete;
  ~StreamBroker() {
    for (const Member& member : Members()) member.channel->SetAnswer({});
  }

  // A participant: its manager, the channel the manager sends on (whose
  // answers are the broker's from now on), its identifier and name.
  void Join(const std::shared_ptr<RecordingNetworkSideChannel>& channel,
            const std::shared_ptr<oxshared::ICommonParticipantManager>& manager,
            const oxhelper::ParticipantIdentifier& participant, const std::wstring& name) {
    std::size_t index = 0;
    {
      std::lock_guard lock(m_mutex);
      index = m_members.size();
      m_members.push_back({channel, manager, participant, name});
    }
    channel->SetAnswer([this, index](const oxhelper::BCommand& sent) { return Answer(index, sent); });
  }

  // Every manager gets the participants and the end of its synchronisation.
  void Synchronise() {
    const std::vector<Member> members = Members();
    for (const Member& member : members) {
      oxhelper::BCommand opening(17);
      opening.SetCommandClass(2);
      member.manager->Received_PMSynchronization(std::make_shared<oxhelper::BCommand>(opening));
      for (const Member& participant : members) {
        member.manager->Received_MeetingCommand(ParticipantRecord(participant));
      }
      member.manager->Received_MeetingCommand(Meeting(13));
    }
  }

  // The participant takes another name; every manager gets its record again.
  void Rename(const oxhelper::ParticipantIdentifier& participant, const std::wstring& name) {
    Member renamed;
    {
      std::lock_guard lock(m_mutex);
      for (Member& member : m_members) {
        if (member.participant != participant) continue;
        member.name = name;
        renamed = member;
      }
    }
    if (renamed.manager) Deliver(ParticipantRecord(renamed));
  }

  // The subscriber subscribes (or leaves) the stream; every manager is told.
  void Subscribe(const oxhelper::ParticipantIdentifier& subscriber, std::uint32_t streamId, bool on = true) {
    {
      std::lock_guard lock(m_mutex);
      std::set<oxhelper::ParticipantIdentifier>& subscribers = m_subscribers[streamId];
      const bool changed = on ? subscribers.insert(subscriber).second : subscribers.erase(subscriber) != 0;
      if (!changed) return;
    }
    auto report = Meeting(3);
    oxhelper::SetParamParticipantIdentifier(*report, 1, subscriber);
    report->AddParamUInt(3, streamId);
    report->AddParamBool(100, on);
    Deliver(report);
  }

  // The ID of the stream of the type that `owner` registered; 0 when there is none.
  std::uint32_t StreamIdOf(const oxhelper::ParticipantIdentifier& owner, std::uint32_t streamType) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_streams.find({owner, streamType});
    return found == m_streams.end() ? 0 : found->second;
  }
  std::set<oxhelper::ParticipantIdentifier> SubscribersOf(std::uint32_t streamId) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_subscribers.find(streamId);
    return found == m_subscribers.end() ? std::set<oxhelper::ParticipantIdentifier>() : found->second;
  }

 private:
  struct Member {
    std::shared_ptr<RecordingNetworkSideChannel> channel;
    std::shared_ptr<oxshared::ICommonParticipantManager> manager;
    oxhelper::ParticipantIdentifier participant;
    std::wstring name;
  };

  static std::shared_ptr<oxhelper::BCommand> Meeting(std::uint8_t type) {
    auto command = std::make_shared<oxhelper::BCommand>(oxhelper::CreateMeetingBCommand(type));
    command->AddParamInt(4, 0);
    return command;
  }
  // A participant record as the network side validated it.
  static std::shared_ptr<oxhelper::BCommand> ParticipantRecord(const Member& member) {
    auto record = Meeting(11);
    record->AddParamByte(100, 252);
    record->AddParamInt(101, 3);
    oxhelper::SetParamParticipantIdentifier(*record, 120, member.participant);
    record->AddParamInt(121, 0);
    record->AddParamBool(123, true);
    record->AddParamString(124, member.name);
    return record;
  }

  std::vector<Member> Members() const {
    std::lock_guard lock(m_mutex);
    return m_members;
  }
  void Deliver(const std::shared_ptr<oxhelper::BCommand>& report) {
    for (const Member& member : Members()) {
      // Each manager gets a copy: it may add to what it is given.
      member.manager->Received_MeetingCommand(std::make_shared<oxhelper::BCommand>(*report));
    }
  }

  std::optional<oxhelper::BCommand> Answer(std::size_t index, const oxhelper::BCommand& sent) {
    if (sent.GetCommandClass() != oxhelper::kMeetingCommandClass) return std::nullopt;
    Member member;
    {
      std::lock_guard lock(m_mutex);
      member = m_members.at(index);
    }
    if (sent.GetCommandType() == 3) {
      Subscribe(member.participant, sent.GetParamUInt(3).second, sent.GetParamBool(100).second);
      return std::nullopt;
    }
    if (sent.GetCommandType() != 1) return std::nullopt;
    const std::uint32_t streamType = sent.GetParamUInt(100).second;
    std::uint32_t streamId = 0;
    {
      std::lock_guard lock(m_mutex);
      streamId = m_nextStreamId++;
      m_streams[{member.participant, streamType}] = streamId;
    }
    auto registered = Meeting(1);
    oxhelper::SetParamParticipantIdentifier(*registered, 1, member.participant);
    registered->AddParamUInt(3, streamId);
    registered->AddParamUInt(100, streamType);
    registered->AddParamByte(101, sent.GetParamByte(101).second);
    registered->AddParamBool(102, sent.GetParamBool(102).second);
    registered->AddParamUInt(105, sent.GetParamUInt(105).second);
    registered->AddParamUInt64(107, sent.GetParamUInt64(107).second);
    Deliver(registered);
    Subscribe(member.participant, streamId);
    if (m_options.subscribeOthers && !sent.GetParamBool(102).second) {
      for (const Member& other : Members()) {
        if (other.participant != member.participant) Subscribe(other.participant, streamId);
      }
    }
    oxhelper::BCommand answer = oxhelper::CreateMeetingBCommand(1);
    oxhelper::SetParamParticipantIdentifier(answer, 1, member.participant);
    answer.AddParamUInt(3, streamId);
    answer.AddParamInt(4, 0);
    answer.AddParamInt(100, static_cast<std::int32_t>(streamType));
    return answer;
  }

  const Options m_options;
  mutable std::mutex m_mutex;
  std::vector<Member> m_members;
  std::uint32_t m_nextStreamId;
  std::map<std::pair<oxhelper::ParticipantIdentifier, std::uint32_t>, std::uint32_t> m_streams;
  std::map<std::uint32_t, std::set<oxhelper::ParticipantIdentifier>> m_subscribers;
};

}  // namespace oxtest
