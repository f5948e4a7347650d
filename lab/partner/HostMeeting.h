#pragma once
// oxpartner --host-meeting: the partner hosts a new meeting at the lab and
// plays its issuer (MeetingIssuer.h). It registers at the lab's master, asks
// it for a new meeting ("ConnectToMeeting" for SPECIAL_ID_NEW_MEETING) and
// prints "meeting m<number>" (the ID a device joins with), joins the lab's
// router as the meeting's host (request kind 3, then its session mode) and
// waits for a device's join request. It answers it with the result of
// --meeting-result (3 unless given: admitted, the joining device makes the
// session's keys; 6 no key; 7 the organizer is in the meeting already). An
// admitted device then gets the meeting's information (started), its
// conference information and, as directed data, the message "hello from the
// meeting's host" (a class-4 type-1 command after the channel's banner).
// Without a key for the device (it makes its own at the admission) the
// message goes plain, before the result. With --meeting-key v1 the admission
// carries the session's key (the first form, "key V1 sent": made for the
// device's exchange key, signed with this partner's signature key, both at
// the lab's master), with --meeting-key v3 in the third form ("key V3 sent":
// made for the device's machine certificate at the lab's certificate service
// (router ID 14 behind the keep-alive server on port 5937), signed with this
// partner's machine key, whose certificate it has signed there first,
// "machine certificate signed"; only for a device whose request says it
// takes third-form keys). Right after the answer the message goes encrypted
// with the key ("message sent encrypted"), while the device still checks the
// key; the device encrypts its session with the key. Each sender encrypts on
// a key stream of its own: the key's IV with the sender's device ID XORed
// into its last four bytes (MeetingIssuer::SenderMaterial), this partner's
// for what it sends, the device's for what the device sends. Once it joined its
// meeting (its participant to the meeting control, "device joined its
// meeting") it gets a plain message, which it must refuse ("plain message
// sent"), then a second message encrypted with the key ("second message sent
// encrypted").
// One line for each step; the meeting is held N seconds (--seconds, else
// until Ctrl-C) after the answer, then left.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace oxpartner {

struct HostMeetingOptions {
  std::string lab;
  std::int32_t result = 3;
  // 1: an admission carries the session's key in the first form (the
  // device's exchange key and this partner's signature key at the lab's
  // master); 3: in the third form (the machine certificates at the lab's
  // certificate service); 0: none, the device makes its keys.
  int key = 0;
  std::optional<int> seconds;
};

// The exit status: 0 when a device was answered (admitted or refused as
// asked), 1 when the lab or no device came within the wait.
int RunHostMeeting(const HostMeetingOptions& options, const std::function<void(const std::string&)>& line,
                   const std::atomic<bool>& interrupted);

}  // namespace oxpartner
