// The meeting that the device's own pseudo router runs: the partner's side
// (the relay sender) acts for its own participants only, and what it may
// make the device answer is bounded.

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "meetings/CParticipantRouter.h"
#include "network/routing/CPseudoRouter.h"
#include "network/routing/CPseudoRoutingSession.h"
#include "support/LogCapture.h"
#include "tests/meetings/MeetingControlWorld.h"
#include "tests/network/routing/PseudoRouterWorld.h"
#include "tests/peers/wire/WireMeeting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::routingtest {
namespace {

using meetingstest::AddParticipantCommand;
using meetingstest::Carrier;
using meetingstest::MeetingCommand;
using meetingstest::Wire;
using meetingstest::WireSetInt;
using oxhelper::ParticipantIdentifier;

constexpr std::uint32_t kDeviceStream = 1;
constexpr std::uint32_t kPartnerStream = 2;

// The device (presenter and spectator) and the partner (spectator) joined;
// the device's stream 1, the partner's stream 2, to which the device subscribed.
class PseudoMeeting {
 public:
  PseudoMeeting() {
    world.Handler().StartPseudoRouter();
    control = world.Router()->GetMeetingControl();
    FromDevice(AddParticipantCommand(kDevice, meetingstest::kPresenter | meetingstest::kSpectator));
    FromPartner(AddParticipantCommand(kPartner, meetingstest::kSpectator));
    FromDevice(Register(kDevice, 1));
    FromPartner(Register(kPartner, 2));
    FromDevice(peers::WireSubscribeStream(kPartnerStream, Wire(kDevice), true));
    world.journal->Clear();
  }

  void FromDevice(const peers::WireBCommand& command) {
    world.Handler().SendCommand(Carrier(command), {});
    world.Run();
  }
  void FromPartner(const peers::WireBCommand& command) { FromPartner(Carrier(command)); }
  void FromPartner(const oxhelper::CCommand& command) {
    world.Handler().RouteReceivedCommand(command);
    world.Run();
  }
  static peers::WireBCommand Register(const ParticipantIdentifier& source, std::uint32_t number) {
    peers::WireStreamDescriptor descriptor;
    descriptor.source = Wire(source);
    descriptor.type = 14;
    peers::WireBCommand registration = peers::WireRegisterStream(descriptor);
    registration.SetUInt(255, number);
    return registration;
  }
  // Data of the partner on a stream reaches the device: whether it did.
  bool PartnerDataReachesTheDevice(std::uint32_t streamId) {
    world.journal->Clear();
    peers::WireDataStreamHeader header;
    header.packetNumber = 1;
    header.streamId = streamId;
    const peers::WireBytesT body = peers::WireDataStreamBody(107, header, {1, 2, 3});
    FromPartner(oxhelper::CCommand(107, body.data(), static_cast<std::uint32_t>(body.size())));
    return !world.journal->At("streams").empty();
  }
  bool HasStream(std::uint32_t streamId) const {
    const std::vector<std::uint32_t> ids = control->GetStreamIds();
    return std::find(ids.begin(), ids.end(), streamId) != ids.end();
  }
  std::int32_t RolesOf(const ParticipantIdentifier& participant) const {
    const std::shared_ptr<oxasiolib::CParticipantRouter> record = control->GetParticipant(participant);
    return record ? record->GetRole() : -1;
  }
  // The meeting commands that went to the partner's side.
  std::vector<oxhelper::BCommand> ToPartner() const {
    std::vector<oxhelper::BCommand> sent;
    for (const JournalEntry& entry : world.journal->At("sender")) {
      if (const auto inner = Inner(entry.command)) sent.push_back(*inner);
    }
    return sent;
  }

  PseudoRouterWorld world;
  std::shared_ptr<oxnetwork::CPseudoRoutingSession> control;
};

peers::WireBCommand ChangeRole(const ParticipantIdentifier& source, const ParticipantIdentifier& target,
                               std::int32_t roles) {
  peers::WireBCommand change = MeetingCommand(8, source);
  WireSetInt(change, 100, roles);
  peers::WireSetParticipant(change, 101, Wire(target));
  return change;
}

peers::WireBCommand Subscribe(std::uint32_t streamId, const ParticipantIdentifier& source,
                              const ParticipantIdentifier& subscriber, bool on) {
  peers::WireBCommand command = peers::WireSubscribeStream(streamId, Wire(source), on);
  peers::WireSetParticipant(command, peers::kWireMeetingDestination, Wire(subscriber));
  return command;
}

TEST(CPseudoRoutingSessionTest, ThePartnersSideActsForItsOwnParticipantsOnly) {
  struct Case {
    const char* name;
    std::function<peers::WireBCommand()> request;  // of the partner's side
    std::function<void(PseudoMeeting&)> check;
  } cases[] = {
      {"it closes no stream of the device", [] { return peers::WireCloseStream(Wire(kPartner), kDeviceStream); },
       [](PseudoMeeting& m) { EXPECT_TRUE(m.HasStream(kDeviceStream)); }},
      {"it closes its own stream", [] { return peers::WireCloseStream(Wire(kPartner), kPartnerStream); },
       [](PseudoMeeting& m) { EXPECT_FALSE(m.HasStream(kPartnerStream)); }},
      {"it does not unsubscribe the device", [] { return Subscribe(kPartnerStream, kPartner, kDevice, false); },
       [](PseudoMeeting& m) {
         const std::vector<oxhelper::BCommand> answers = m.ToPartner();
         ASSERT_EQ(answers.size(), 1u);
         EXPECT_EQ(answers[0].GetParamInt(4).second, 4);
         EXPECT_TRUE(m.PartnerDataReachesTheDevice(kPartnerStream));
       }},
      {"it does not make itself organizer",
       [] { return ChangeRole(kPartner, kPartner, meetingstest::kOrganizer | meetingstest::kSpectator); },
       [](PseudoMeeting& m) {
         EXPECT_EQ(m.RolesOf(kPartner), meetingstest::kSpectator);
         EXPECT_TRUE(m.world.journal->At("remote").empty()) << "no organizer announced";
       }},
      {"it joins no participant as organizer",
       [] {
         return AddParticipantCommand(ParticipantIdentifier(12, 301),
                                      meetingstest::kOrganizer | meetingstest::kSpectator);
       },
       [](PseudoMeeting& m) {
         const ParticipantIdentifier newcomer(12, 301);
         ASSERT_TRUE(m.control->HasParticipant(newcomer));
         EXPECT_EQ(m.RolesOf(newcomer), meetingstest::kSpectator);
         // The device's participant manager hears of a spectator.
         const std::vector<JournalEntry> toDevice = m.world.journal->At("meeting");
         ASSERT_FALSE(toDevice.empty());
         const std::optional<oxhelper::BCommand> added = Inner(toDevice.back().command);
         ASSERT_TRUE(added);
         EXPECT_EQ(added->GetCommandType(), 4);
         EXPECT_EQ(added->GetParamInt(100).second, meetingstest::kSpectator);
         // It is no organizer the meeting would wait for or spare.
         m.FromPartner(MeetingCommand(5, newcomer));
         EXPECT_FALSE(m.control->HasParticipant(newcomer));
         EXPECT_TRUE(m.control->HasParticipant(kDevice));
       }},
      {"it does not change the device's roles", [] { return ChangeRole(kPartner, kDevice, meetingstest::kSpectator); },
       [](PseudoMeeting& m) { EXPECT_EQ(m.RolesOf(kDevice), meetingstest::kPresenter | meetingstest::kSpectator); }},
      {"it does not remove the device",
       [] {
         peers::WireBCommand remove = MeetingCommand(5, kPartner);
         peers::WireSetParticipant(remove, 101, Wire(kDevice));
         return remove;
       },
       [](PseudoMeeting& m) {
         EXPECT_TRUE(m.control->HasParticipant(kDevice));
         EXPECT_TRUE(m.HasStream(kDeviceStream));
       }},
      {"it does not hand the meeting over",
       [] {
         peers::WireBCommand commit(7, peers::kWireMeetingClass);
         WireSetInt(commit, 100, 1);
         return commit;
       },
       [](PseudoMeeting& m) {
         EXPECT_EQ(m.control->GetControlState(), 0);
         EXPECT_TRUE(m.ToPartner().empty()) << "nothing replayed";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoMeeting meeting;
    meeting.FromPartner(c.request());
    c.check(meeting);
  }

  // A subscription of the device that the partner's side asked for on the device's behalf.
  PseudoMeeting meeting;
  meeting.FromPartner(PseudoMeeting::Register(kPartner, 3));
  const std::uint32_t other = 3;
  ASSERT_TRUE(meeting.HasStream(other));
  meeting.world.journal->Clear();
  meeting.FromPartner(Subscribe(other, kPartner, kDevice, true));
  const std::vector<oxhelper::BCommand> answers = meeting.ToPartner();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].GetCommandType(), 3);
  EXPECT_EQ(answers[0].GetParamInt(4).second, 4);
  EXPECT_FALSE(meeting.PartnerDataReachesTheDevice(other));

  // What the device asks stays as the meeting control's Parts have it: it
  // makes the partner organizer.
  meeting.FromDevice(ChangeRole(kDevice, kPartner, meetingstest::kOrganizer | meetingstest::kSpectator));
  EXPECT_EQ(meeting.RolesOf(kPartner), meetingstest::kOrganizer | meetingstest::kSpectator);
}

// Every admission is answered with every participant's record and every
// stream's registration: the partner's side joins a bounded number of
// participants over the meeting's life and holds a bounded number of streams.
TEST(CPseudoRoutingSessionTest, WhatThePartnersSideMakesTheDeviceAnswerIsBounded) {
  LogCapture log;
  PseudoMeeting meeting;
  // Its streams: up to the bound (its stream 2 is one).
  for (std::uint32_t n = 1; n < oxasiolib::CMeetingControl::kMaxStreamsPerPeer; ++n) {
    meeting.FromPartner(PseudoMeeting::Register(kPartner, 100 + n));
  }
  meeting.world.journal->Clear();
  meeting.FromPartner(PseudoMeeting::Register(kPartner, 99));
  const std::vector<oxhelper::BCommand> refusal = meeting.ToPartner();
  ASSERT_EQ(refusal.size(), 1u);
  EXPECT_EQ(refusal[0].GetParamInt(4).second, 4);
  EXPECT_EQ(refusal[0].GetParamInt(250).second, 99);
  EXPECT_EQ(meeting.control->GetStreamIds().size(), 1 + oxasiolib::CMeetingControl::kMaxStreamsPerPeer);
  // The device's own streams are not counted against it.
  meeting.FromDevice(PseudoMeeting::Register(kDevice, 98));
  EXPECT_EQ(meeting.control->GetStreamIds().size(), 2 + oxasiolib::CMeetingControl::kMaxStreamsPerPeer);

  // Its participants join and leave: the partner joined once, so the bound
  // lets as many more join as it has left.
  for (std::size_t n = 1; n < oxasiolib::CMeetingControl::kMaxAdmissionsPerPeer; ++n) {
    const ParticipantIdentifier newcomer(12, static_cast<std::int32_t>(300 + n));
    meeting.FromPartner(AddParticipantCommand(newcomer, meetingstest::kSpectator));
    ASSERT_TRUE(meeting.control->HasParticipant(newcomer)) << n;
    meeting.FromPartner(MeetingCommand(5, newcomer));
    ASSERT_FALSE(meeting.control->HasParticipant(newcomer)) << n;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const ParticipantIdentifier newcomer(12, 400 + attempt);
    meeting.world.journal->Clear();
    meeting.FromPartner(AddParticipantCommand(newcomer, meetingstest::kSpectator));
    EXPECT_FALSE(meeting.control->HasParticipant(newcomer));
    // Only the refusal goes back: an end of the session with code 3.
    const std::vector<oxhelper::BCommand> answer = meeting.ToPartner();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].GetCommandType(), 9);
    EXPECT_EQ(answer[0].GetParamInt(100).second, 3);
  }
  EXPECT_TRUE(log.Contains(L"participants joined over one connection", 300));
  EXPECT_TRUE(log.Contains(L"streams over one connection", 300));
}

}  // namespace
}  // namespace oxtest::routingtest
