/*
 * Checks the decision whether a pseudo router is wanted against a table, with a fresh logic object
 * for each row so that no answer depends on an earlier one.
 */
#include "network/routing/RemoteSupportPseudoRouterLogicImpl.h"

#include <gtest/gtest.h>

namespace oxtest::remote_support_pseudo_router_logic_impl_test {
namespace {

TEST(RemoteSupportPseudoRouterLogicImpl, ThePseudoRouterIsWantedForValueFiveAForcedRequestOrAnIncomingSession) {
  struct Case {
    bool forced;
    std::int32_t value;
    bool outgoing;
    bool wanted;
  };
  // Unforced and outgoing, 5 is accepted while 4, 0 and -5 are refused; with 4, an incoming
  // session or force tips it.
  const Case cases[] = {{false, 5, true, true},  {false, 4, true, false}, {false, 4, false, true},
                        {true, 4, true, true},   {false, 0, true, false}, {false, -5, true, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(oxnetwork::RemoteSupportPseudoRouterLogicImpl().IsPseudoRouterWanted(c.forced, c.value, c.outgoing),
              c.wanted)
        << c.forced << " " << c.value << " " << c.outgoing;
  }
}

}  // namespace
}  // namespace oxtest::remote_support_pseudo_router_logic_impl_test
