#pragma once
// Two test devices (IDs 1000 and 2000) with whole secure networks over an
// in-memory router, everything run from one manual strand; device 2000
// answers class-40 commands with a type-2 command of class 40.

#include "core/runtime/Logging.h"
#include "encryption/securenetwork/ConnectionMultiplexer.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/SecureNetworkHelper.h"
#include "tests/peers/securenetwork/InMemorySecureNetworks.h"

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace oxtest::securenetworktest {

constexpr std::uint32_t kDeviceA = 1000;
constexpr std::uint32_t kDeviceB = 2000;
constexpr std::uint8_t kUserClass = 40;

// What a command's completion got, and how often it was called.
struct CommandOutcome {
  int calls = 0;
  boost::system::error_code error;
  oxhelper::BCommand reply;
};

inline oxencrypt::ISecureNetwork::CommandCompletion Record(const std::shared_ptr<CommandOutcome>& outcome) {
  return [outcome](const boost::system::error_code& error, const oxhelper::BCommand& reply) {
    ++outcome->calls;
    outcome->error = error;
    outcome->reply = reply;
  };
}

inline oxhelper::BCommand UserCommand(std::uint8_t type = 1) {
  oxhelper::BCommand command(type, kUserClass, nullptr);
  command.AddParamInt(1, 42);
  return command;
}

// The command a payload carries; nothing for any other payload.
inline std::optional<oxhelper::BCommand> CommandOf(const oxencrypt::PayloadPtr& payload) {
  return oxencrypt::GetBCommandFromPayload(payload);
}

class TwoSecureNetworks : public ::testing::Test {
 protected:
  void SetUp() override {
    oxhelper::SetLogLevel(0);
    answering = b.network->RegisterCommandClassReceiver(kUserClass, [](const oxencrypt::SecureNetworkData& data) {
      oxhelper::BCommand answer(2, kUserClass, nullptr);
      answer.AddParamInt(1, data.command.GetParamInt(1).second + 1);
      oxencrypt::SecureNetworkHelper::AnswerRCmdAck(data.acknowledgement,
                                                    oxhelper::CByteArrayWrapper(answer.Serialize(), 1));
    });
  }

  // What is still queued holds the devices' objects (and they the strand).
  void TearDown() override { Run(); }

  void Run() { strand->RunAll(); }

  // Sends from device A and runs everything.
  std::shared_ptr<CommandOutcome> SendFromA(const oxhelper::BCommand& command) {
    auto outcome = std::make_shared<CommandOutcome>();
    a.network->SendCommand(kDeviceB, command, Record(outcome));
    Run();
    return outcome;
  }

  std::shared_ptr<ManualStrand> strand = ManualStrand::Create();
  std::shared_ptr<InMemoryRouter> router = std::make_shared<InMemoryRouter>(strand);
  SecureNetworkTestDevice a{router, kDeviceA, 0};
  SecureNetworkTestDevice b{router, kDeviceB, 1};
  boost::signals2::scoped_connection answering;
};

}  // namespace oxtest::securenetworktest
