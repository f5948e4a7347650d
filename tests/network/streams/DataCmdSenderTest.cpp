/*
 * Checks how the session's data command sender settles its largest packet size. A table of cases
 * picks the carrier type, the carrier's own limit, the prioritised flag and whether machine
 * settings exist; the fixture then puts a fresh remote session with such a carrier in place before
 * the size is asked for. Session and settings both come from one shared world object, so each case
 * sets its inputs anew.
 */
#include "network/streams/DataCmdSender.h"

#include "core/settings/MachineSettings.h"
#include "network/session/OXSessionInformation.h"
#include "network/streams/StreamedDataCmdSender.h"
#include "tests/network/streams/StreamsWorld.h"

#include <gtest/gtest.h>

#include <memory>

namespace oxtest::data_cmd_sender_test {
namespace {

class SizedCarrier : public transporttest::RoleCarrier {
 public:
  using RoleCarrier::RoleCarrier;
  // A limit of 0 means the carrier sets none, and the other inputs decide.
  int GetMaxPayloadSize() const override { return maxPayload; }
  int maxPayload = 0;
};

class DataCmdSenderTest : public ::testing::Test {
 protected:
  // The settings pointer is process-wide, so it is cleared before the next test can see this
  // world's settings.
  ~DataCmdSenderTest() override { oxnetwork::SetGlobalMachineSettings(nullptr); }

  // A remote session whose router carrier is of the carrier type (1 TCP, 2 HTTP) with its own limit.
  std::shared_ptr<oxasiolib::RemoteSession> Remote(int carrierType, int limit) {
    auto remote = world.Remote(*session, {});
    auto carrier = std::make_shared<SizedCarrier>(remote, remote->GetStrand(), oxhelper::DeadlineTimerFactory());
    carrier->type = carrierType;
    carrier->maxPayload = limit;
    carrier->Activate();
    remote->AddCarrier(carrier);
    return remote;
  }

  streamstest::StreamsWorld world;
  // Initialised from world, so it has to stay declared after it.
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
};

TEST_F(DataCmdSenderTest, ThePacketSizeFollowsTheCarrierAndThePrioritisedSending) {
  struct Case {
    const char* name;
    int carrierType;
    int limit;
    bool prioritised;
    bool settings;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"the carrier's own limit", 1, 1200, true, false, 1200}, {"prioritised over HTTP", 2, 0, true, false, 16384},
      {"prioritised over TCP", 1, 0, true, false, 1400},       {"prioritised over HTTP, set", 2, 0, true, true, 9000},
      {"prioritised over TCP, set", 1, 0, true, true, 700},    {"not prioritised", 2, 0, false, true, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.settings) {
      oxnetwork::SetGlobalMachineSettings(world.settings);
      // The two values differ so that the result tells which key was read: 9000 over HTTP, 700
      // over TCP. Without prioritised sending neither counts and 32768 comes back.
      world.settings->SetProperty(oxnetwork::MachineSettingsKeys::MaxHttpPacketSizeWithPriorization,
                                  SettingsValue(std::int32_t{9000}), true, oxhelper::ChangedByLogic);
      world.settings->SetProperty(oxnetwork::MachineSettingsKeys::MaxPacketSizeWithPriorization,
                                  SettingsValue(std::int32_t{700}), true, oxhelper::ChangedByLogic);
    } else {
      oxnetwork::SetGlobalMachineSettings(nullptr);
    }
    const auto remote = Remote(c.carrierType, c.limit);
    session->prioritisedSending = c.prioritised;
    EXPECT_EQ(session->streamedDataCmdSender->GetMaxPacketSize(), c.size);
  }
  // With no remote session there is no carrier to ask, and the size is 0.
  session->remoteSession.reset();
  EXPECT_EQ(session->streamedDataCmdSender->GetMaxPacketSize(), 0u);
}

}  // namespace
}  // namespace oxtest::data_cmd_sender_test
