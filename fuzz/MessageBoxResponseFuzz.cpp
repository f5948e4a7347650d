// The GUI's answer to a message box that the network side showed, read by the
// box's reply callback (CIPCMessageBox::MessageboxResponse), once or twice.
// The box's four buttons count their presses; its answer callback records
// what it was told. Traps unless: the answer callback runs once; at most one
// button is pressed, and only by an answer whose index (parameter 2, four
// bytes) names it; a time-out answers the default only for a box with a
// time-out, anything else -1.
//
// Input: byte 0 options (bit 0 the box has a time-out, bits 1-2 its default
// answer, bit 3 a second response), byte 1 the results of the two responses
// (two bits each: 0 an answer, 1 a time-out, 2 a cancel, 3 a value the
// channel never gives), then the GUI's answer in its wire form.
#include "core/commands/BCommand.h"
#include "fuzz/FuzzSupport.h"
#include "ipc/CBCommandCallback.h"
#include "ipc/CIPCMessageBox.h"
#include "tests/support/RecordingNetworkSideChannel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace oxfuzz::message_box_response_fuzz {

namespace {
const bool kQuiet = oxfuzz::QuietLogging();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t options = data[0];
  const std::uint8_t results = data[1];
  oxhelper::BCommand answer;
  if (size > 2 && answer.TryDeserialize(data + 2, size - 2) == 0) answer = oxhelper::BCommand();

  auto channel = std::make_shared<oxtest::RecordingNetworkSideChannel>();
  const bool timed = (options & 1) != 0;
  const std::int32_t defaultAnswer = (options >> 1) & 3;
  auto box = std::make_shared<oxshared::CIPCMessageBox>(channel);
  box->SetCaptionId(L"IDS_CAPTION");
  box->SetTextId(L"IDS_TEXT");
  int presses[4] = {0, 0, 0, 0};
  box->SetButton0Id(L"IDS_0", [&presses] { ++presses[0]; });
  box->SetButton1Id(L"IDS_1", [&presses] { ++presses[1]; });
  box->SetButton2Id(L"IDS_2", [&presses] { ++presses[2]; });
  box->SetButton3Id(L"IDS_3", [&presses] { ++presses[3]; });
  if (timed) box->SetTimeout(10, defaultAnswer);
  int answered = 0;
  std::int32_t told = -2;
  box->ShowAsync([&answered, &told](std::int32_t value, bool) {
    ++answered;
    told = value;
  });

  const auto first = static_cast<oxclientbase::CBCommandCallback::ECallbackResult>(results & 3);
  box->MessageboxResponse(answer, first);
  if (options & 8) {
    box->MessageboxResponse(answer, static_cast<oxclientbase::CBCommandCallback::ECallbackResult>((results >> 2) & 3));
  }

  if (answered != 1) std::abort();
  const auto [indexSize, index] = answer.GetParamInt(oxshared::CIPCMessageBox::kAnswerParamIndex);
  std::int32_t expected = -1;
  if (first == oxclientbase::CBCommandCallback::Result_Answer && indexSize == 4) expected = index;
  if (first == oxclientbase::CBCommandCallback::Result_TimedOut && timed) expected = defaultAnswer;
  if (told != expected) std::abort();
  const int pressed = presses[0] + presses[1] + presses[2] + presses[3];
  const bool buttonNamed = first == oxclientbase::CBCommandCallback::Result_Answer && expected >= 0 && expected <= 3;
  if (pressed != (buttonNamed ? 1 : 0)) std::abort();
  if (buttonNamed && presses[expected] != 1) std::abort();
  // The recorder keeps the reply callback, which holds the box.
  channel->Clear();
  return 0;
}

}  // namespace oxfuzz::message_box_response_fuzz
