// A meeting between two programs, in the world of DeviceSessions.h: the
// partner hosts a meeting at the lab (oxpartner --host-meeting) and plays
// its issuer, the lab's router challenges the joining device for the
// meeting's password, and the device joins it as a meeting link would make
// it (oxbrindle --join-meeting).

#include "tests/app/DeviceSessions.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProgram.h"

namespace oxtest::device_sessions_test {

namespace {

constexpr char kMeetingTestPassword[] = "secret";

class DeviceSessionsMeeting : public DeviceSessions {
 protected:
  std::vector<std::string> LabOptions() const override { return {"--meeting-password", kMeetingTestPassword}; }

  // A partner that hosts a meeting and answers the joining device with the
  // result; the meeting's ID as it printed it (empty: the test has failed).
  std::string HostMeeting(int result, const std::string& name, const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments{"--host-meeting", "--meeting-result", std::to_string(result), "--seconds", "5"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    host = Partner(arguments, name);
    const std::optional<std::string> line = host->WaitForLine(std::regex("^meeting m[0-9]+$"), Limit());
    EXPECT_TRUE(line) << host->Transcript();
    return line ? line->substr(std::string("meeting ").size()) : std::string();
  }
  // The device's ID as the router's lines name it (no blanks).
  std::string RouterId() const {
    std::string digits;
    for (const char c : id) {
      if (c != ' ') digits.push_back(c);
    }
    return digits;
  }
  // The device stopped in order, so that the next case starts its own.
  void StopDevice() {
    if (!device) return;
    device->Signal(SIGTERM);
    EXPECT_EQ(device->Wait(Limit()), 0) << device->Transcript();
    device.reset();
  }

  std::unique_ptr<ChildProgram> host;
};

// The right password joins at once: the router's challenge is answered right,
// the host admits the device, which makes the session's keys itself, and the
// host's message (directed data, plain while the device has no key yet)
// reaches the device's session. A wrong one:
// the router asks again, the device's GUI side is asked for the password
// ("password requested"), and the retry joins.
TEST_F(DeviceSessionsMeeting, TheRightPasswordOrItsRetryJoinsAndThePartnersMessageArrives) {
  const struct {
    const char* name;
    std::vector<std::string> passwords;
    bool askedAgain;
  } cases[] = {
      {"right", {"--meeting-password", kMeetingTestPassword}, false},
      {"wrong-then-retry", {"--meeting-password", "wrong", "--meeting-password-retry", kMeetingTestPassword}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string meeting = HostMeeting(3, std::string("host-") + c.name);
    ASSERT_FALSE(meeting.empty());
    std::vector<std::string> arguments{"--no-screens", "--join-meeting", meeting};
    arguments.insert(arguments.end(), c.passwords.begin(), c.passwords.end());
    StartDevice(arguments);
    ASSERT_FALSE(HasFatalFailure());
    if (c.askedAgain) {
      EXPECT_TRUE(device->WaitForLine(std::regex("^meeting: password requested \\(1\\)$"), Limit()))
          << device->Transcript();
      EXPECT_TRUE(lab->WaitForLine(std::regex("router: " + RouterId() + " answers the meeting's password challenge wrong$"),
                                   Limit()))
          << lab->Transcript();
    }
    EXPECT_TRUE(lab->WaitForLine(std::regex("router: " + RouterId() + " answers the meeting's password challenge right$"),
                                 Limit()))
        << lab->Transcript();
    EXPECT_TRUE(device->WaitForLine(std::regex("^meeting: joined \\(state 5\\)$"), Limit())) << device->Transcript();
    // The message came before the admission.
    const char message[] = "^meeting: message from the partner: hello from the meeting's host$";
    EXPECT_TRUE(Said(*device, message) || device->WaitForLine(std::regex(message), Limit())) << device->Transcript();
    EXPECT_TRUE(host->WaitForLine(std::regex("^device " + RouterId() + " asks to join$"), Limit())) << host->Transcript();
    EXPECT_TRUE(host->WaitForLine(std::regex("^answered 3$"), Limit())) << host->Transcript();
    EXPECT_EQ(host->Wait(Limit()), 0) << host->Transcript();
    StopDevice();
  }
}

// A host whose admission carries the session's key: in the first form the
// device asks the lab's master for the issuer's signature key; in the third
// the host had its machine certificate signed at the lab's certificate
// service, made the key for the device's certificate found there (the
// device's request says it takes such keys), and the device asks the
// service for the host's certificate over a secure connection. The host
// sends its message encrypted right after the result, while the device
// still checks the key: the device holds it and reads it with the checked
// key; it joins its meeting (its participant reaches the host), refuses a
// plain message after the key and reads the next encrypted one.
TEST_F(DeviceSessionsMeeting, TheHostsKeyIsCheckedAndReadsTheHostsEncryptedMessage) {
  const struct {
    const char* form;
    const char* keyLine;
  } cases[] = {{"v1", "^key V1 sent$"}, {"v3", "^key V3 sent$"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    const std::string meeting = HostMeeting(3, std::string("host-") + c.form, {"--meeting-key", c.form});
    ASSERT_FALSE(meeting.empty());
    StartDevice({"--no-screens", "--join-meeting", meeting, "--meeting-password", kMeetingTestPassword});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(host->WaitForLine(std::regex(c.keyLine), Limit())) << host->Transcript();
    EXPECT_TRUE(device->WaitForLine(std::regex("^meeting: joined \\(state 5\\)$"), Limit())) << device->Transcript();
    if (std::string(c.form) == "v1") {
      // The device asked the master for the issuer's signature key.
      EXPECT_TRUE(lab->WaitForLine(std::regex("master: GetSignatureKey answered 0@"), Limit())) << lab->Transcript();
    } else {
      EXPECT_TRUE(Said(*host, "^machine certificate signed$")) << host->Transcript();
    }
    // Sent before the device joined its meeting (and so before it had its key).
    EXPECT_TRUE(host->WaitForLine(std::regex("^message sent encrypted$"), Limit())) << host->Transcript();
    EXPECT_TRUE(host->WaitForLine(std::regex("^device joined its meeting$"), Limit())) << host->Transcript();
    const char first[] = "^meeting: message from the partner: hello from the meeting's host$";
    EXPECT_TRUE(Said(*device, first) || device->WaitForLine(std::regex(first), Limit())) << device->Transcript();
    EXPECT_TRUE(host->WaitForLine(std::regex("^second message sent encrypted$"), Limit())) << host->Transcript();
    EXPECT_TRUE(device->WaitForLine(
        std::regex("^meeting: message from the partner: hello again from the meeting's host$"), Limit()))
        << device->Transcript();
    // The plain one went before it on the same leg: had it been taken, it had been printed first.
    EXPECT_FALSE(Said(*device, "a plain message after the key")) << device->Transcript();
    EXPECT_EQ(host->Wait(Limit()), 0) << host->Transcript();
    StopDevice();
  }
}

// A host that refuses (no key, 6) or whose organizer is in the meeting
// already (7): the device shows the refusal with its meeting state and ends
// the session (the router sees its leg closed).
TEST_F(DeviceSessionsMeeting, ARefusalEndsTheSession) {
  const struct {
    int result;
    const char* line;
  } cases[] = {{6, "^meeting: refused \\(state 0\\)$"}, {7, "^meeting: refused \\(state 7\\)$"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    const std::string meeting = HostMeeting(c.result, "host-" + std::to_string(c.result));
    ASSERT_FALSE(meeting.empty());
    StartDevice({"--no-screens", "--join-meeting", meeting, "--meeting-password", kMeetingTestPassword});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(host->WaitForLine(std::regex("^answered " + std::to_string(c.result) + "$"), Limit()))
        << host->Transcript();
    EXPECT_TRUE(device->WaitForLine(std::regex(c.line), Limit())) << device->Transcript();
    EXPECT_TRUE(lab->WaitForLine(std::regex("router: \\[[0-9]+\\] " + RouterId() + " closed by the device"), Limit()))
        << lab->Transcript();
    EXPECT_FALSE(Said(*device, "^meeting: joined")) << device->Transcript();
    EXPECT_EQ(host->Wait(Limit()), 0) << host->Transcript();
    StopDevice();
  }
}

}  // namespace
}  // namespace oxtest::device_sessions_test
