#pragma once
// The file transfer's road in one process, shared by the file-transfer
// end-to-end tests and the session file-transfer benchmark: the remote-support
// road (RemoteSupportRoad.h) from the partner's route to the device's RS 50,
// after which the partner's file-transfer client (scripted or full) can run on
// the partner's meeting transport. Made and used on the main thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "tests/app/endtoend/RemoteSupportRoad.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/peers/partner/StreamCodec.h"

namespace oxtest::file_transfer_road {

using namespace oxtest::milestone_c;
using namespace oxtest::remote_support_road;

// Online, logged in (the prompt allowed), the meeting joined and the
// partner's set-up played until the device started its modules (RS 50).
struct FileTransferRun {
  explicit FileTransferRun(std::chrono::milliseconds bound) : world(2), bound_(bound) {}

  // False (Failure says why) when the road stopped before RS 50.
  bool UntilTheModulesStarted() {
    if (!world.Ready()) return Stop("the world did not start");
    GuiDevice& device = world.device;
    device.GrantRoutes();
    if (!device.ConnectPartnerByItsOwnRequest()) return Stop("the partner did not connect");
    std::future<peers::LoginOutcome> login = PartnerLogin(device, AnnScript());
    if (!world.screen.WaitForPrompt() || !world.screen.Tap("IDS_FT_ALLOW")) return Stop("no prompt to tap");
    if (Outcome(device, login).end != peers::LoginOutcome::End::Accepted) return Stop("the login was refused");
    joined = JoinAndSubscribe(device, GuiDevice::SessionId(), bound_, std::chrono::milliseconds(2), partnerMaxPacket);
    if (!joined->failure.empty()) return Stop(joined->failure);
    peers::RsPartnerScript::Options options = PartnerSetUp(milestone_b::kPartner, GuiDevice::SessionId(), bound_);
    options.stopAfter = peers::RsPartnerScript::Step::Confirmation;
    setUp = std::make_unique<peers::RsPartnerScript>(*joined->transport, options);
    if (!WhileTheMainQueueRuns(device, [&] { return setUp->Run(); })) return Stop(setUp->Failure());
    return true;
  }
  const std::string& Failure() const { return failure_; }

  // The largest data packet the partner sends (set before the road).
  std::size_t partnerMaxPacket = peers::streamcodec::kDefaultMaxPacket;
  RemoteSupportWorld world;
  std::optional<PartnerMeeting> joined;
  std::unique_ptr<peers::RsPartnerScript> setUp;

 private:
  bool Stop(const std::string& why) {
    failure_ = why;
    return false;
  }
  const std::chrono::milliseconds bound_;
  std::string failure_;
};

}  // namespace oxtest::file_transfer_road
