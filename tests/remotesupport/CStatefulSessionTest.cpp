/*
 * Checks how a session object holds its own and its partner's state: the values it starts with,
 * whether a setter reports a real change, and that a slot of the state signal gets the new value
 * while the object is open to reads from elsewhere.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "remotesupport/CStatefulSession.h"

namespace oxtest::c_stateful_session_test {

using oxremotesupport::CStatefulSession;

namespace {

TEST(CStatefulSessionTest, StartsInSetupAndTellsWhetherThePartnerStateChanged) {
  CStatefulSession session;
  EXPECT_EQ(session.GetState(), CStatefulSession::SessionState_Setup);
  EXPECT_EQ(session.GetPartnerState(), 1u);
  EXPECT_EQ(session.GetTeardownSource(), 0u);
  EXPECT_TRUE(session.SetPartnerState(2));
  EXPECT_FALSE(session.SetPartnerState(2));
  EXPECT_TRUE(session.SetPartnerState(4));
  EXPECT_EQ(session.GetPartnerState(), 4u);
}

TEST(CStatefulSessionTest, TheSignalCarriesTheNewStateAndASlotMayReadIt) {
  CStatefulSession session;
  std::vector<std::uint32_t> seen;
  // Read from another thread: a state mutex still held would keep it waiting.
  boost::signals2::scoped_connection connection =
      session.ConnectStateChanged([&](CStatefulSession::SessionState state) {
        std::uint32_t read = 0;
        std::thread reader([&] { read = session.GetState(); });
        // The join keeps the slot waiting for the reader, so a lock held during the signal would
        // show as a hang here.
        reader.join();
        EXPECT_EQ(read, state);
        seen.push_back(state);
      });
  session.SetState(CStatefulSession::SessionState_Running);
  session.SetState(CStatefulSession::SessionState_Ended);
  // There is one call per SetState, already made when it returns, as nothing waits before this
  // check.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{4, 32}));
}

}  // namespace
}  // namespace oxtest::c_stateful_session_test
