/*
 * Checks a meeting's record of one participant: first what a record made by the factory answers
 * and which objects it keeps alive, then what Update takes from a message. Both tests compare the
 * record's whole stored command with an expected one, so a parameter that changes by mistake shows
 * up even when no getter is asked about it.
 */
#include "meetings/CParticipantRouter.h"

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "meetings/CParticipantRouterFactory.h"
#include "meetings/MeetingChangeParticipantMessage.h"
#include "participants/MeetingAddParticipantMessage.h"
#include "tests/meetings/MeetingControlDouble.h"
#include "tests/transport/RecordingRemoteSender.h"
#include "tests/transport/streams/StreamDoubles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace oxtest::c_participant_router_test {

namespace {

using oxasiolib::CParticipantRouter;
using oxhelper::ParticipantIdentifier;

TEST(CParticipantRouterTest, TheRecordIsTheParticipantsAndReachesItOnlyWhileItsConnectionLives) {
  auto connection = std::make_shared<transporttest::RecordingRemoteSender>();
  auto sender = std::make_shared<transporttest::RecordingPrioritizedSender>(connection);
  const ParticipantIdentifier id(9, 100000002);
  const std::shared_ptr<CParticipantRouter> record = oxasiolib::CParticipantRouterFactory().Create(
      meetingstest::ParticipantRecord(id, 5, L"Anna"), connection, sender);

  // shared_from_this needs an object that a shared_ptr already manages, so this depends on the
  // factory returning such a record.
  EXPECT_EQ(record->shared_from_this(), record);
  EXPECT_EQ(record->GetIdentifier(), id);
  // Roles are single bits: 5 is 4 + 1, so 4 and 1 are held and 2 is not.
  EXPECT_TRUE(record->HasRole(4));
  EXPECT_TRUE(record->HasRole(1));
  EXPECT_FALSE(record->HasRole(2));
  EXPECT_EQ(record->GetCommand(), meetingstest::ParticipantRecord(id, 5, L"Anna"));
  EXPECT_EQ(record->GetConnection(), connection);
  EXPECT_EQ(record->GetCommandSender(), sender);

  // The record holds neither alive.
  const std::weak_ptr<transporttest::RecordingRemoteSender> weakConnection = connection;
  // This drops the last strong reference. The sender built over the connection is still alive here
  // and does not own it either.
  connection.reset();
  EXPECT_TRUE(weakConnection.expired());
  EXPECT_EQ(record->GetConnection(), nullptr);
  EXPECT_EQ(sender->GetRemoteSender(), nullptr);
  sender.reset();
  EXPECT_EQ(record->GetCommandSender(), nullptr);
}

TEST(CParticipantRouterTest, AChangeMessageTakesOverOnlyTheParticipantsOwnData) {
  auto connection = std::make_shared<transporttest::RecordingRemoteSender>();
  const ParticipantIdentifier id(9, 100000002);
  CParticipantRouter record(meetingstest::ParticipantRecord(id, 2, L"Anna"), connection, nullptr);
  const oxhelper::BCommand before = record.GetCommand();

  oxhelper::MeetingChangeParticipantMessage change;
  change.SetDestination(id);
  change.GetCommand().AddParamInt(100, 4);        // role flags: not taken
  change.GetCommand().AddParamBool(102, false);  // visibility: not taken
  change.SetName(L"Berta");
  record.Update(oxhelper::MeetingAddParticipantMessage(change.GetCommand()));

  EXPECT_EQ(record.GetName(), L"Berta");
  EXPECT_EQ(record.GetRole(), 2);
  EXPECT_FALSE(record.HasRole(4));
  EXPECT_TRUE(record.IsVisible());
  // Parameter 101, the name, is the one difference allowed; parameter 100 must still hold 2
  // although the message carried 4.
  oxhelper::BCommand expected = before;
  expected.AddParamString(101, L"Berta");
  EXPECT_EQ(record.GetCommand(), expected);
}

}  // namespace

}  // namespace oxtest::c_participant_router_test
