/*
 * Exercises small helpers for URL escaping, two special client numbers, the vendor identifier and
 * queries for errors and thread handles. Where a helper reads outside state, such as errno or the
 * device profile, the test sets that state just before the call.
 */
#include "core/runtime/PlatformHelpers.h"

#include "platform/DeviceProfile.h"

#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <thread>

namespace oxtest::platform_helpers_test {

using namespace oxhelper;
namespace {

TEST(UrlEscapeTest, EscapesEveryByteButTheUnreservedOnes) {
  // The text becomes UTF-8 before it is escaped, so U+00FC yields the two bytes C3 BC. The slash
  // is escaped as well, which suits one component of a URL but not a whole one.
  EXPECT_EQ(UrlEscape(L"a b/\u00FC"), L"a%20b%2F%C3%BC");
  const std::wstring unreserved = L"AZaz09-._~";
  EXPECT_EQ(UrlEscape(unreserved), unreserved);
  EXPECT_EQ(UrlEscape(L""), L"");
  // The percent sign is escaped too, so escaping a text twice changes it again: %20 would become
  // %2520.
  EXPECT_EQ(UrlEscape(L"%+&=?#"), L"%25%2B%26%3D%3F%23");
  EXPECT_EQ(UrlEscape(L"\U0001F600"), L"%F0%9F%98%80");
}

TEST(UrlEscapeTest, UsableFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<std::wstring> results(8);
  for (auto& result : results) threads.emplace_back([&result] { result = UrlEscape(L"user name@host"); });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, L"user%20name%40host");
}

TEST(MagicIdTest, BrowserAndLanClients) {
  EXPECT_TRUE(IsBrowserClientId(777));
  EXPECT_FALSE(IsBrowserClientId(77));
  EXPECT_TRUE(IsLanClientId(77));
  EXPECT_FALSE(IsLanClientId(777));
  WendrakeID id = 123456789;
  SetLanClientId(id);
  EXPECT_EQ(id, 77u);
}

TEST(VendorIdentifierTest, FromTheDeviceProfile) {
  oxplatform::DeviceProfile profile = oxplatform::DefaultDeviceProfile();
  profile.vendorIdentifier = "5A0C4D2E-7B19-4F53-9C61-0E8D2B7F4A36";
  oxplatform::SetDeviceProfile(profile);
  EXPECT_EQ(GetVendorIdentifier(), L"5A0C4D2E-7B19-4F53-9C61-0E8D2B7F4A36");
  // A profile without an identifier gives an empty text, not a failure.
  profile.vendorIdentifier.reset();
  oxplatform::SetDeviceProfile(profile);
  EXPECT_EQ(GetVendorIdentifier(), L"");
  oxplatform::ResetDeviceProfile();
}

TEST(ErrorQueryTest, ErrnoAndThreadHandle) {
  errno = EAGAIN;
  EXPECT_EQ(GetLastErrorNumber(), EAGAIN);
  EXPECT_TRUE(pthread_equal(GetCurrentThreadHandle(), pthread_self()));
  pthread_t other{};
  // The handle is taken inside the new thread, and the join makes it readable here.
  std::thread([&other] { other = GetCurrentThreadHandle(); }).join();
  EXPECT_FALSE(pthread_equal(other, pthread_self()));
  h_errno = 0;
  EXPECT_EQ(GetLastResolverError(), 0);
  SystemLog(L"oxbrindle test line \u00FC");  // must not crash without a syslog daemon
}

}  // namespace

}  // namespace oxtest::platform_helpers_test
