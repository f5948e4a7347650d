// The pending result of a certificate operation: callbacks attached before and
// after completion, only the first result counts, and a request destroyed
// unfinished reports false.
#include "encryption/securenetwork/SecureNetworkRequest.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace oxtest::secure_network_request_test {
namespace {

using oxencrypt::SecureNetworkRequest;

TEST(SecureNetworkRequestTest, CallbacksGetTheFirstResultOnce) {
  SecureNetworkRequest request;
  std::vector<int> seen;
  request.Then([&seen](bool result) { seen.push_back(result ? 1 : 0); });
  request.Then([&seen](bool result) { seen.push_back(result ? 11 : 10); });
  EXPECT_TRUE(seen.empty());

  request.Complete(true);
  request.Complete(false);
  request.Then([&seen](bool result) { seen.push_back(result ? 21 : 20); });

  EXPECT_EQ(seen, (std::vector<int>{1, 11, 21}));
  EXPECT_TRUE(request.IsCompleted());
}

TEST(SecureNetworkRequestTest, DestroyedUnfinishedReportsFalse) {
  std::vector<bool> seen;
  {
    auto request = std::make_unique<SecureNetworkRequest>();
    request->Then([&seen](bool result) { seen.push_back(result); });
  }
  EXPECT_EQ(seen, (std::vector<bool>{false}));

  seen.clear();
  {
    SecureNetworkRequest request;
    request.Then([&seen](bool result) { seen.push_back(result); });
    request.Complete(true);
  }
  EXPECT_EQ(seen, (std::vector<bool>{true})) << "a completed request reports nothing more at its end";
}

TEST(SecureNetworkRequestTest, CallbackMayAttachAnotherOne) {
  // Callbacks run outside the request's lock.
  SecureNetworkRequest request;
  int nested = 0;
  request.Then([&](bool) { request.Then([&nested](bool) { ++nested; }); });
  request.Complete(true);
  EXPECT_EQ(nested, 1);
}

}  // namespace
}  // namespace oxtest::secure_network_request_test
