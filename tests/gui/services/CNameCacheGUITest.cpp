/*
 * Checks the GUI side's name cache, which knows no names but still answers requests for them. One
 * test asks the cache in the same process; the others feed it requests, over the channel from a
 * scripted client or by a direct call, and read the pushes that the endpoint recorded. The cache
 * is a single instance shared by the process, so each test must leave the slot empty for the next.
 */
#include "gui/services/CNameCacheGUI.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/commands/BCommand.h"
#include "ipc/ControlCommandType.h"
#include "platform/UserInfo.h"
#include "tests/gui/channel/GuiEndpointFixture.h"
#include "tests/support/Eventually.h"

namespace oxtest::c_name_cache_gui_test {

namespace {

// A zero length returns an empty vector before the pointer is used, so a parameter without bytes
// fails a comparison instead of being read.
std::vector<std::uint8_t> Bytes(const oxhelper::BCommand& command, std::uint8_t id) {
  const oxhelper::ByteArrayTuple value = command.GetParam(id);
  if (value.first == 0) return {};
  return std::vector<std::uint8_t>(value.second.get(), value.second.get() + value.first);
}

class CNameCacheGUITest : public GuiEndpointFixture {
 protected:
  void TearDown() override {
    GuiEndpointFixture::TearDown();
    // Create returns a cache that already exists, so one left here would be handed to a later test
    // in the same process.
    oxshared::CNameCache::SetInstance(nullptr);
  }
};

TEST_F(CNameCacheGUITest, CreateKeepsTheFirstCacheAndItKnowsNoNames) {
  const auto first = oxgui::CNameCacheGUI::Create();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(oxgui::CNameCacheGUI::Create(), first);
  EXPECT_EQ(oxshared::CNameCache::GetInstance(), first);
  EXPECT_EQ(oxshared::GetDisplayName(first, 1234, true), L"");
}

// A per-session process asks the GUI for a name over the channel and gets
// the ID back with two empty names, each only its terminator.
TEST_F(CNameCacheGUITest, ANameRequestIsAnsweredWithEmptyNamesToThePerSessionProcess) {
  oxgui::CNameCacheGUI::Create();
  StartWithHub();
  ScriptedChannelClient desktop(service.io);
  ASSERT_TRUE(JoinAsPerSessionProcess(desktop));

  oxhelper::BCommand request(oxhelper::Control_62, 1, std::shared_ptr<const oxhelper::BCommand>());
  // Little-endian 1234: 0xD2 + 0x04 * 256 = 210 + 1024.
  const std::uint8_t id[] = {0xD2, 0x04, 0x00, 0x00};
  request.AddParam(1, id, sizeof id);
  desktop.Send(request, 2);
  ASSERT_TRUE(Eventually([&] { return desktop.Last(1, oxhelper::Control_NameCachePush) != nullptr; }));
  const auto push = desktop.Last(1, oxhelper::Control_NameCachePush);
  EXPECT_EQ(Bytes(*push, 1), (std::vector<std::uint8_t>{0xD2, 0x04, 0x00, 0x00}));
  EXPECT_EQ(Bytes(*push, 2), (std::vector<std::uint8_t>{0x00, 0x00}));
  EXPECT_EQ(Bytes(*push, 3), (std::vector<std::uint8_t>{0x00, 0x00}));
  const auto pushes = endpoint->SentOf(1, oxhelper::Control_NameCachePush);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].mask, 4u);
}

// The cache is made before the endpoint, yet answers once there is one. An ID of two bytes instead
// of four is still answered, but as ID 0 and not as the 1234 that its bytes would begin.
TEST_F(CNameCacheGUITest, ARequestWithoutEndpointOrWithAShortIdIsHandledQuietly) {
  const auto cache = oxgui::CNameCacheGUI::Create();
  auto request = std::make_shared<oxhelper::BCommand>(oxhelper::Control_62, 1, std::shared_ptr<const oxhelper::BCommand>());
  cache->HandleNameRequest(request);  // no endpoint yet
  cache->HandleNameRequest(nullptr);

  StartWithHub();
  const std::uint8_t shortId[] = {0xD2, 0x04};
  request->AddParam(1, shortId, sizeof shortId);
  cache->HandleNameRequest(request);
  const auto pushes = endpoint->SentOf(1, oxhelper::Control_NameCachePush);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].command->GetParamUInt(1).second, 0u);
}

}  // namespace

}  // namespace oxtest::c_name_cache_gui_test
