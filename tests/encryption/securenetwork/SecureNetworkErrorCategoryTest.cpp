// The secure network's two error categories: messages by value, names, and
// one process-wide instance each, distinct from the packet transports' category
// of the same name.
#include "encryption/securenetwork/SecureNetworkErrorCategory.h"

#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxtest::secure_network_error_category_test {
namespace {

using namespace oxencrypt;

// Both categories go through one table, so their different handling of values they don't know
// stands side by side. The getters return references and every row asks for the message through
// the category itself, without building an error code first.
TEST(SecureNetworkErrorCategoryTest, MessagesByValue) {
  struct Case {
    // Held by reference because a Boost error category cannot be copied. A Case can therefore be
    // copied into the vector but not assigned.
    const boost::system::error_category& category;
    int value;
    std::string message;
  };
  // The rows at the edges pin the fallbacks. The first category puts the number into its text, so
  // 8 gives "unknown error 8" and -1 gives "unknown error -1". The second returns a fixed text,
  // even for 0, for which it has no success message.
  const std::vector<Case> cases = {
      {GetSecureNetworkErrorCategory(), 0, "Success"},
      {GetSecureNetworkErrorCategory(), 1, "Wrong data"},
      {GetSecureNetworkErrorCategory(), 2, "Invalid parameters"},
      {GetSecureNetworkErrorCategory(), 3, "Could not connect"},
      {GetSecureNetworkErrorCategory(), 4, "Invalid response"},
      {GetSecureNetworkErrorCategory(), 5, "Connection error"},
      {GetSecureNetworkErrorCategory(), 6, "Connection reset"},
      {GetSecureNetworkErrorCategory(), 7, "Connection not found"},
      {GetSecureNetworkErrorCategory(), 8, "unknown error 8"},
      {GetSecureNetworkErrorCategory(), -1, "unknown error -1"},
      {GetAsyncMessagingErrorCategory(), 1, "WrongData"},
      {GetAsyncMessagingErrorCategory(), 2, "Invalid parameters"},
      {GetAsyncMessagingErrorCategory(), 0, "unknown error"},
      {GetAsyncMessagingErrorCategory(), 3, "unknown error"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.category.message(c.value), c.message) << c.category.name() << " " << c.value;
}

TEST(SecureNetworkErrorCategoryTest, NamesAndIdentity) {
  EXPECT_STREQ(GetSecureNetworkErrorCategory().name(), "SecureNetwork");
  EXPECT_STREQ(GetAsyncMessagingErrorCategory().name(), "AsyncMessaging");
  // Addresses are compared, not names: two categories in this test share a name, so a name could
  // not show that the maker attaches the very object the getter returns.
  EXPECT_EQ(&GetSecureNetworkErrorCategory(), &MakeSecureNetworkError(6).category());
  EXPECT_EQ(&GetAsyncMessagingErrorCategory(), &MakeAsyncMessagingError(1).category());
  EXPECT_EQ(MakeSecureNetworkError(6), MakeSecureNetworkError(6));
  // Same name, another category: codes of the two never compare equal.
  EXPECT_STREQ(GetSecureNetworkTransportErrorCategory().name(), "SecureNetwork");
  // Both codes carry the value 3 and a category named "SecureNetwork", so just the identity of the
  // category can tell them apart.
  EXPECT_NE(MakeSecureNetworkError(3), MakeSecureNetworkTransportError(3));
}

}  // namespace
}  // namespace oxtest::secure_network_error_category_test
