/*
 * Checks the buffer that holds commands for sessions that are not registered yet. It keeps one
 * command per session id and gives it away once through Take. When kMaxSessions ids are waiting, a
 * further id pushes out the longest waiting command, and a running count of the drops is logged.
 */
#include "app/sessions/EarlyCommandBuffer.h"

#include "core/runtime/Logging.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace oxtest::early_command_buffer_test {

namespace {

using oxhelper::BCommand;
using oxsessionmanagement::EarlyCommandBuffer;

std::shared_ptr<BCommand> Early(std::int32_t sessionId, std::int32_t number) {
  auto command = std::make_shared<BCommand>(21, 2, std::shared_ptr<const BCommand>());
  // Parameter 252 carries the session id under which the buffer files the command; parameter 1
  // only marks which command it is.
  command->AddParamInt(252, sessionId);
  command->AddParamInt(1, number);
  return command;
}

TEST(EarlyCommandBuffer, KeepsTheLatestCommandPerSessionUntilItIsTaken) {
  EarlyCommandBuffer buffer;
  buffer.Store(Early(7, 1));
  buffer.Store(Early(7, 2));
  buffer.Store(nullptr);
  EXPECT_EQ(buffer.Size(), 1u);
  const std::shared_ptr<BCommand> taken = buffer.Take(7);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->GetParamInt(1).second, 2);
  EXPECT_EQ(buffer.Take(7), nullptr);
}

TEST(EarlyCommandBuffer, SessionsThatNeverRegisterDropTheLongestWaitingCommand) {
  oxhelper::SetLogLevel(50);
  EarlyCommandBuffer buffer;
  const auto ids = static_cast<std::int32_t>(EarlyCommandBuffer::kMaxSessions);
  for (std::int32_t id = 1; id <= ids; ++id) buffer.Store(Early(id, id));
  // A newer command for session 1 makes session 2's the longest waiting.
  buffer.Store(Early(1, 100));
  // Capture starts with the buffer full but nothing dropped yet: the replacement for session 1
  // took no extra place, so the first overflow is logged as 1.
  LogCapture log;
  buffer.Store(Early(ids + 1, 0));
  buffer.Store(Early(ids + 2, 0));
  EXPECT_EQ(buffer.Size(), EarlyCommandBuffer::kMaxSessions);
  // After the replacement the waiting order is 2, 3, 4 and so on up to ids, then 1. Storing ids +
  // 1 pushes out 2, and storing ids + 2 pushes out 3.
  EXPECT_EQ(buffer.Take(2), nullptr);
  EXPECT_EQ(buffer.Take(3), nullptr);
  ASSERT_NE(buffer.Take(1), nullptr);
  EXPECT_NE(buffer.Take(4), nullptr);
  EXPECT_NE(buffer.Take(ids + 2), nullptr);
  EXPECT_TRUE(log.Contains(L"SessionManager: early-command buffer full, 1 commands dropped", 300));
  EXPECT_TRUE(log.Contains(L"SessionManager: early-command buffer full, 2 commands dropped", 300));
}

}  // namespace

}  // namespace oxtest::early_command_buffer_test
