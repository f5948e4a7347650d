/*
 * Checks how a callback waits in IPCCallbackMap under the id Register() returned until a response,
 * Dispatch() or FailAll() takes it out. The fixture's callbacks append what they receive to a
 * shared list, so a test can tell a delivered answer from a callback that is still pending.
 * Responses are built by hand to reach malformed cases, and by BuildSendCallbackResponse to prove
 * that both directions agree. Turning category names into error codes is tested separately,
 * because a response with an unknown name must not use up its callback.
 */
#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/RCommandErrorCategory.h"
#include "core/runtime/CException.h"
#include "core/runtime/Edition.h"
#include "core/runtime/ErrorCategories.h"
#include "core/runtime/Logging.h"
#include "encryption/securenetwork/SecureNetworkErrorCategory.h"
#include "ipc/IPCCallbackMap.h"
#include "tests/support/LogCapture.h"

namespace oxtest::ipc_callback_map_test {

using oxhelper::BCommand;
using oxhelper::IPCCallbackMap;

namespace {

// What one callback was called with.
struct Answer {
  int id;
  boost::system::error_code error;
  BCommand inner;
};

class IPCCallbackMapTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }
  // One test switches the edition to 5. The setting lives outside the fixture, so without this
  // reset a later test would find the ManagedDevice category known where it expects a failure.
  void TearDown() override { oxhelper::SetEdition(oxhelper::kApplicationEdition); }

  // Returns the map's id, which starts at 1, while the number kept in Answer starts at 0: the
  // first callback has id 1 but records 0. Callbacks given to the map directly do not advance this
  // number.
  int Register() {
    return map.Register([this, number = registered++](const boost::system::error_code& error, const BCommand& inner) {
      answers.push_back(Answer{number, error, inner});
    });
  }
  // A send-callback response as the serving side writes it; id, value or
  // category left out when negative or empty.
  static BCommand Response(std::int64_t id, std::int32_t value, const std::string& category,
                           const oxhelper::ByteArrayTuple& inner = {}) {
    BCommand response(71, 1, std::shared_ptr<const BCommand>());
    response.AddParamInt(1, 5);
    if (id >= 0) response.AddParamUInt(2, static_cast<std::uint32_t>(id));
    response.AddParamInt(3, value);
    if (!category.empty()) response.AddParamStringA(4, category);
    // The first element of the tuple is the byte count, so a zero count leaves parameter 5 out.
    if (inner.first != 0) response.AddParamByteArray(5, inner);
    return response;
  }

  IPCCallbackMap map;
  std::vector<Answer> answers;
  int registered = 0;
};

TEST_F(IPCCallbackMapTest, EachResponseCallsItsCallbackOnce) {
  EXPECT_EQ(Register(), 1);
  EXPECT_EQ(Register(), 2);

  BCommand inner(9, 17, std::shared_ptr<const BCommand>());
  inner.AddParamInt(1, 77);
  map.HandleSendCallback(Response(2, 0, "", inner.Serialize()));
  // The first response removed the entry for id 2, so this one finds no callback.
  map.HandleSendCallback(Response(2, 0, ""));
  ASSERT_EQ(answers.size(), 1u) << "a second response for 2 is ignored";
  EXPECT_EQ(answers[0].id, 1) << "the second registration";
  EXPECT_EQ(answers[0].error, boost::system::error_code(0, boost::system::system_category()));
  EXPECT_EQ(answers[0].error.category(), boost::system::system_category());
  EXPECT_EQ(answers[0].inner, inner);
  // Id 1 is still waiting; answering id 2 does not touch it.
  EXPECT_EQ(map.PendingCount(), 1u);

  // Without parameter 2 the id is 0: nobody.
  map.HandleSendCallback(Response(-1, 0, ""));
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(map.PendingCount(), 1u);
}

TEST_F(IPCCallbackMapTest, ErrorsComeBackInTheirNamedCategory) {
  oxtest::LogCapture log;
  struct Case {
    const char* category;
    int value;
    const boost::system::error_category* expected;  // null: unknown, the callback stays
  };
  // ManagedDevice counts as unknown here because the test leaves the edition unchanged. The map is
  // shared by all cases, so each one registers under a new id.
  const Case cases[] = {
      {"system", 61, &boost::system::system_category()},
      {"generic", 13, &boost::system::generic_category()},
      {"RCommand", 2, &oxrcmd::GetErrorCategory()},
      {"Foo", 5, nullptr},
      {"ManagedDevice", 16, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    answers.clear();
    log.Clear();
    const int id = Register();
    map.HandleSendCallback(Response(id, c.value, c.category));
    if (c.expected) {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].error, boost::system::error_code(c.value, *c.expected));
    } else {
      EXPECT_TRUE(answers.empty());
      EXPECT_TRUE(log.Contains(std::wstring(L"IPCCallbackMap::HandleSendCallback(): Caught CategoryParseError-Exception. "
                                            L"exception: Unknown error_category ") +
                                   std::wstring(c.category, c.category + std::char_traits<char>::length(c.category)),
                               300));
      // Calling the callback by its id proves that the failed response left it registered, and
      // also clears it from the map before the next case.
      map.Dispatch(id, {}, BCommand());
      EXPECT_EQ(answers.size(), 1u) << "still pending";
    }
  }
}

TEST_F(IPCCallbackMapTest, CategoryNamesTurnIntoTheProcesssCategoryObjects) {
  EXPECT_EQ(oxhelper::MakeErrorCodeFromCategoryName("system", 61), boost::system::error_code(61, boost::system::system_category()));
  EXPECT_THROW(oxhelper::MakeErrorCodeFromCategoryName("ManagedDevice", 16), oxclientbase::CategoryParseError)
      << "this edition manages no devices";
  EXPECT_THROW(oxhelper::MakeErrorCodeFromCategoryName("", 1), oxclientbase::CategoryParseError);
  // An edition that manages devices knows the category.
  oxhelper::SetEdition(5);
  EXPECT_EQ(oxhelper::MakeErrorCodeFromCategoryName("ManagedDevice", 16), oxhelper::DeviceManagement::MakeErrorCode(16));
}

TEST_F(IPCCallbackMapTest, TheSecureNetworksCategoriesAreKnownByName) {
  // The process's one object of each category, never a copy: codes compare
  // equal to those the secure network makes.
  EXPECT_EQ(oxhelper::MakeErrorCodeFromCategoryName("SecureNetwork", 5),
            boost::system::error_code(5, oxencrypt::GetSecureNetworkErrorCategory()));
  EXPECT_EQ(oxhelper::MakeErrorCodeFromCategoryName("AsyncMessaging", 1),
            boost::system::error_code(1, oxencrypt::GetAsyncMessagingErrorCategory()));
  EXPECT_EQ(oxhelper::MakeErrorCodeFromCategoryName("AsyncMessaging", 1).message(), "WrongData");
}

TEST_F(IPCCallbackMapTest, AnInnerCommandThatDoesNotParseLeavesTheCallbackPending) {
  oxtest::LogCapture log;
  const int id = Register();
  const std::uint8_t broken[] = {5, 2, 1};
  // Length and buffer travel together, here 3 and the three bytes copied below.
  oxhelper::ByteArrayTuple bytes(sizeof broken, oxhelper::ByteBuffer(new std::uint8_t[sizeof broken]));
  std::copy(broken, broken + sizeof broken, bytes.second.get());
  map.HandleSendCallback(Response(id, 0, "", bytes));
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(log.Contains(L"IPCCallbackMap::HandleSendCallback(): Could not deserialize innerBcmd", 300));
  // The inner command is parsed before the callback is given up, so a failure there costs neither
  // the entry nor a call.
  EXPECT_EQ(map.PendingCount(), 1u);
}

TEST_F(IPCCallbackMapTest, FailAllCallsEveryPendingCallbackInIdOrder) {
  for (int i = 0; i < 3; ++i) Register();
  std::vector<int> order;
  // A callback that registers anew while FailAll runs goes into the new table.
  const int reentrant = map.Register([&](const boost::system::error_code& error, const BCommand&) {
    order.push_back(4);
    EXPECT_EQ(error.message(), "IPC not available");
    map.Register([](const boost::system::error_code&, const BCommand&) {});
  });
  EXPECT_EQ(reentrant, 4);
  map.FailAll();
  ASSERT_EQ(answers.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(answers[i].id, i);
    // The same code that the name ManagedDevice with value 16 gives in edition 5; FailAll produces
    // it without the edition being switched.
    EXPECT_EQ(answers[i].error, oxhelper::DeviceManagement::MakeErrorCode(16));
    EXPECT_EQ(answers[i].inner, BCommand());
  }
  EXPECT_EQ(order, std::vector<int>{4});
  EXPECT_EQ(map.PendingCount(), 1u) << "only the one registered during FailAll";
  // Ids 1 to 3 went to the loop, 4 to the reentrant callback and 5 to the one it registered while
  // FailAll ran, so the next is 6.
  EXPECT_EQ(Register(), 6) << "ids are not reused";
}

TEST_F(IPCCallbackMapTest, TheResponseCarriesTheCategoryOnlyForAnError) {
  BCommand response;
  // A default error code has value 0, so parameter 3 is written as 0 and the category is left out;
  // the empty tuple likewise leaves out parameter 5.
  IPCCallbackMap::BuildSendCallbackResponse(response, 7, boost::system::error_code(), {});
  EXPECT_EQ(response.GetCommandClass(), 1);
  EXPECT_EQ(response.GetCommandType(), 71);
  EXPECT_EQ(response.GetParamInt(1).second, 5);
  EXPECT_EQ(response.GetParamUInt(2).second, 7u);
  EXPECT_EQ(response.GetParamInt(3).second, 0);
  EXPECT_FALSE(response.HasParam(4));
  EXPECT_FALSE(response.HasParam(5));

  BCommand inner(3);
  // The response filled above is used again, so the new values must replace the old ones:
  // parameter 3 goes from 0 to 2.
  IPCCallbackMap::BuildSendCallbackResponse(response, 8, oxrcmd::MakeRCommandError(2), inner.Serialize());
  EXPECT_EQ(response.GetParamInt(3).second, 2);
  EXPECT_EQ(response.GetParamStringA(4).second, "RCommand");
  EXPECT_TRUE(response.HasParam(5));

  // The round trip through a map gives the same error back.
  const int id = Register();
  // Third use of the same object: the id must replace the earlier 8, or the map would not find the
  // callback just registered.
  IPCCallbackMap::BuildSendCallbackResponse(response, static_cast<std::uint32_t>(id), oxrcmd::MakeRCommandError(2),
                                            inner.Serialize());
  map.HandleSendCallback(response);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].error, oxrcmd::MakeRCommandError(2));
  EXPECT_EQ(answers[0].inner, inner);
}

}  // namespace

}  // namespace oxtest::ipc_callback_map_test
