/*
 * Checks the hardware and system facts read through sysctl, the group and user name helpers, and
 * the opening of texts as links. The sysctl values and groups are overridden by name and the
 * application records the URLs it is asked to open, so most results do not depend on the machine.
 * All of these are shared state, which the fixture clears after each test.
 */
#include "core/runtime/OXHardwareInfo.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/DeviceHelpers.h"
#include "core/runtime/OpenAsURL.h"
#include "platform/Application.h"
#include "platform/Sysctl.h"
#include "platform/UserInfo.h"
#include "tests/support/ApplicationRecording.h"

namespace oxtest::ox_hardware_info_test {

using oxhelper::OXHardwareInfo;

class OXHardwareInfoTest : public ::testing::Test {
 protected:
  void TearDown() override {
    oxplatform::ClearSysctlOverridesForTesting();
    oxplatform::ClearGroupsForTesting();
    oxplatform::Application::Shared().ResetForTesting();
  }
};

TEST_F(OXHardwareInfoTest, TextFactsComeFromTheirNamesAndAreNoneWhenAbsent) {
  struct Case {
    const char* name;
    // The readers are static, so a plain function pointer is enough to run them all through the
    // same loop.
    std::optional<std::string> (*read)();
  };
  for (const Case& c : {Case{"hw.model", &OXHardwareInfo::model}, Case{"kern.osversion", &OXHardwareInfo::osRevision},
                        Case{"kern.osrelease", &OXHardwareInfo::kernelVersion},
                        Case{"machdep.cpu.brand_string", &OXHardwareInfo::processorTypeName}}) {
    SCOPED_TRACE(c.name);
    // The length 10 includes the null that ends the raw value; the reader must remove it, as the
    // expected text has only the nine characters before it.
    oxplatform::OverrideSysctlForTesting(c.name, std::string("value 1.2\0", 10));
    EXPECT_EQ(c.read(), std::optional<std::string>("value 1.2"));
    oxplatform::OverrideSysctlForTesting(c.name, std::nullopt);
    EXPECT_EQ(c.read(), std::nullopt);
  }
}

TEST_F(OXHardwareInfoTest, TheBootDateDropsTheMicroseconds) {
  timeval boot{};
  boot.tv_sec = 1700000000;
  boot.tv_usec = 999999;
  // The override takes raw bytes, so the timeval is passed as its memory image, the form in which
  // kern.boottime is delivered.
  oxplatform::OverrideSysctlForTesting("kern.boottime", std::string(reinterpret_cast<const char*>(&boot), sizeof(boot)));
  // The 999999 microseconds are cut off, not rounded up to 1700000001.
  EXPECT_EQ(OXHardwareInfo::bootDate(), std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  oxplatform::OverrideSysctlForTesting("kern.boottime", std::nullopt);
  EXPECT_EQ(OXHardwareInfo::bootDate(), std::nullopt);
}

TEST_F(OXHardwareInfoTest, GroupMembershipAndBuildServerNames) {
  oxplatform::SetGroupMembersForTesting("admin", std::vector<std::string>{"ann", "bob"});
  // An empty optional gives this group no member list at all, unlike "admin", which has one
  // without carl. Both must answer false.
  oxplatform::SetGroupMembersForTesting("empty", std::nullopt);
  EXPECT_TRUE(oxhelper::IsAccountInGroup("bob", "admin"));
  EXPECT_FALSE(oxhelper::IsAccountInGroup("carl", "admin"));
  EXPECT_FALSE(oxhelper::IsAccountInGroup("", "admin"));
  EXPECT_FALSE(oxhelper::IsAccountInGroup("ann", "empty"));
  EXPECT_TRUE(oxhelper::IsXcodeServerUserName("_xcsbuild"));
  // The name contains "_xcs" but does not begin with it, so a search anywhere in the text would
  // wrongly accept it.
  EXPECT_FALSE(oxhelper::IsXcodeServerUserName("x_xcs"));
  EXPECT_EQ(oxhelper::ProcessInfoUser::processOwnerID(), oxhelper::GetProcessOwnerUid());
  // The two answers are compared with each other because the user running the test is not known.
  EXPECT_EQ(oxhelper::ProcessInfoUser::isProcessOwnerConsoleUser(), oxhelper::ProcessInfoUser::isProcessOwnerRootUser());
}

TEST_F(OXHardwareInfoTest, ATextOpensAsALinkAfterItsEscapesAreRedone) {
  struct Case {
    std::string text;
    bool opened;
    std::string url;
  };
  // Escapes are decoded first and then written anew, so a blank becomes %20 while an existing %20
  // does not turn into %2520. "100%" ends in an incomplete escape and %FF does not decode to valid
  // UTF-8, so neither is opened.
  for (const Case& c : {Case{"https://a.example/x y#frag", true, "https://a.example/x%20y#frag"},
                        Case{"https://a.example/%C3%A4%20b", true, "https://a.example/%C3%A4%20b"},
                        Case{"https://a.example/100%", false, ""}, Case{"https://a.example/%FF", false, ""},
                        Case{"", false, ""}}) {
    SCOPED_TRACE(c.text);
    // Resets within the loop, so that a URL from the previous case cannot be counted for this one.
    oxplatform::Application::Shared().ResetForTesting();
    const auto recording = ApplicationRecording::Install();
    EXPECT_EQ(oxhelper::openAsURL(c.text), c.opened);
    const auto opened = recording->Urls();
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
  // Unlike openAsURL, this function does not escape the text for the caller, so the raw blank
  // makes it fail.
  EXPECT_FALSE(oxhelper::openURLString("https://a.example/x y"));
  EXPECT_TRUE(oxhelper::openURLString("https://a.example/x"));
}

}  // namespace oxtest::ox_hardware_info_test
