// The router's bandwidth results (meeting-authentication command type 9) into
// a session whose router carrier runs the product's estimator, with the
// device's own capacity of 2000 kbit/s and round-trip time of 30000 us. It
// fails on a crash or an escaped exception, when the session's capacity
// passes the own one (the merge takes the lower), when its round-trip time
// falls below the own one (the merge adds the router's) or when a report
// names the device itself.
//
// Input: elements of one byte of list (bit 0: 100 or 102; bit 1: the
// element's bytes become the whole parameter, as it stands), one byte of
// length, then that many bytes.

#include "fuzz/FuzzSupport.h"

#include "core/bandwidth/ClientBandwidthResult.h"
#include "core/commands/BCommand.h"
#include "core/commands/ByteArrayHelper.h"
#include "network/session/BandwidthTest.h"
#include "network/session/CClientBandwidthEstimator.h"
#include "network/session/OXSessionInformation.h"
#include "tests/network/session/SessionControlWorld.h"
#include "transport/carrier/Carrier.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace oxfuzz::bandwidth_results_fuzz {

namespace {

constexpr std::uint32_t kResultsFuzzOwnId = 11;
constexpr std::uint32_t kResultsFuzzCapacity = 2000;
constexpr std::uint32_t kResultsFuzzRoundTrip = 30000;

struct ResultsFuzzWorld {
  ResultsFuzzWorld() {
    session->sessionId = 99;
    session->localClientId = kResultsFuzzOwnId;
    auto carrier = oxtest::sessiontest::ControlWorld::CarrierOf(*remote, oxhelper::CarrierType::Router);
    carrier->StartBandwidthEstimator(session->bandwidthEstimatorFactory);
    world.Pump();
    estimator = std::dynamic_pointer_cast<oxnetwork::CClientBandwidthEstimator>(carrier->GetBandwidthEstimator());
    if (!estimator) std::abort();
    estimator->ReportResult({0, 1, kResultsFuzzCapacity, 2});
    estimator->ReportResult({0, 2, kResultsFuzzRoundTrip, 2});
  }

  oxtest::sessiontest::ControlWorld world;
  const std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  const std::shared_ptr<oxasiolib::RemoteSession> remote = world.Remote(*session, {oxhelper::CarrierType::Router});
  std::shared_ptr<oxnetwork::CClientBandwidthEstimator> estimator;
};

void CheckReports(ResultsFuzzWorld& fuzz) {
  for (const auto& command : fuzz.world.gui->All(2, 22)) {
    const auto list = oxhelper::ByteArrayHelper::ByteArrayTupleToVector<oxhelper::ClientBandwidthResult>(
                          command->GetParam(2),
                          [](const std::uint8_t* bytes, std::uint32_t length) {
                            return oxhelper::ClientBandwidthResultFromByteArray(bytes, length);
                          })
                          .second;
    for (const auto& record : list) {
      if (record.id == static_cast<std::int32_t>(kResultsFuzzOwnId) || record.reliability == 0) std::abort();
    }
  }
  fuzz.world.gui->ClearReceived();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ResultsFuzzWorld* fuzz = [] {
    auto* made = new ResultsFuzzWorld();
    oxfuzz::QuietLogging();
    return made;
  }();
  std::vector<oxhelper::ByteArrayTuple> lists[2];
  oxhelper::BCommand command = oxtest::sessiontest::Command(9, 8);
  bool raw[2] = {false, false};
  std::size_t offset = 0;
  while (offset + 2 <= size) {
    const std::uint8_t selector = data[offset];
    const std::size_t length = std::min<std::size_t>(data[offset + 1], size - offset - 2);
    const std::uint8_t* bytes = data + offset + 2;
    offset += 2 + length;
    const int which = selector & 1;
    if (selector & 2) {
      if (!raw[which]) {
        command.AddParam(which == 0 ? oxnetwork::BandwidthTest::kParamCapacities
                                    : oxnetwork::BandwidthTest::kParamRoundTrips,
                         bytes, length);
      }
      raw[which] = true;
      continue;
    }
    oxhelper::ByteBuffer buffer = oxhelper::AllocateByteBuffer(length);
    if (length > 0) std::memcpy(buffer.get(), bytes, length);
    lists[which].push_back({static_cast<std::uint32_t>(length), std::move(buffer)});
  }
  if (!raw[0]) command.AddParamVectorOfByteArray(oxnetwork::BandwidthTest::kParamCapacities, lists[0]);
  if (!raw[1]) command.AddParamVectorOfByteArray(oxnetwork::BandwidthTest::kParamRoundTrips, lists[1]);
  try {
    fuzz->session->ProcessWithMember(fuzz->session->meetingAuthenticationReceiver.get(), command);
    fuzz->world.Pump();
  } catch (...) {
    std::abort();
  }
  const auto& test = static_cast<const oxnetwork::BandwidthTest&>(*fuzz->session->bandwidthTest);
  if (test.GetCapacity() < 0 || static_cast<std::uint32_t>(test.GetCapacity()) > kResultsFuzzCapacity) std::abort();
  if (test.GetRoundTripTime() != 0 && test.GetRoundTripTime() < kResultsFuzzRoundTrip) std::abort();
  CheckReports(*fuzz);
  return 0;
}

}  // namespace oxfuzz::bandwidth_results_fuzz
