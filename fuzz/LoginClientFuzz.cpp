// Feeds the scripted partner's login client whatever a device might send: the
// first byte chooses the script (bits 0-1: waiting, password or instant
// support; bits 2-3: the challenge it cancels, 0 none), the rest is read as
// back-to-back command wire forms (BCommand::TryDeserialize), each handed to
// the client as the device's next command; when they are spent the device is
// silent and the client must stop. The target traps when the client sends
// anything but the login commands it plays (class 4, types 53, 49, 5, 13),
// or more than its script allows per command it read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>

#include "core/commands/BCommand.h"
#include "fuzz/FuzzSupport.h"
#include "tests/peers/partner/LoginClient.h"

namespace oxfuzz::login_client_fuzz {

namespace {

constexpr std::size_t kMaxCommands = 48;

const bool g_loginClientQuiet = QuietLogging();

class ScriptedDevice final : public oxtest::peers::ILoginTransport {
 public:
  bool Send(const oxhelper::BCommand& command) override {
    const std::uint8_t type = command.GetCommandType();
    if (command.GetCommandClass() != 4 || (type != 53 && type != 49 && type != 5 && type != 13)) std::abort();
    ++sent;
    return true;
  }
  std::shared_ptr<oxhelper::BCommand> Receive(std::chrono::milliseconds) override {
    if (toPartner.empty()) return nullptr;
    std::shared_ptr<oxhelper::BCommand> command = std::move(toPartner.front());
    toPartner.pop_front();
    ++read;
    return command;
  }
  std::deque<std::shared_ptr<oxhelper::BCommand>> toPartner;
  std::size_t sent = 0;
  std::size_t read = 0;
};

}  // namespace

}  // namespace oxfuzz::login_client_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace oxfuzz::login_client_fuzz;
  if (size < 1) return 0;
  oxtest::peers::LoginScript script;
  switch (data[0] & 3) {
    case 1:
      script.authentication = oxtest::peers::LoginScript::Authentication::Password;
      break;
    case 2:
      script.authentication = oxtest::peers::LoginScript::Authentication::InstantSupport;
      script.instantSupportIdentifier = L"ident";
      script.instantSupportPassword = L"1234";
      break;
    default:
      break;
  }
  if (const int challenge = (data[0] >> 2) & 3) script.insteadOfAnswer[challenge] = {oxtest::peers::LoginScript::Cancel()};
  script.receiveTimeout = std::chrono::milliseconds(0);
  ScriptedDevice device;
  std::size_t offset = 1;
  while (offset < size && device.toPartner.size() < kMaxCommands) {
    auto command = std::make_shared<oxhelper::BCommand>();
    const std::size_t used = command->TryDeserialize(data + offset, size - offset);
    if (used == 0) break;
    offset += used;
    device.toPartner.push_back(std::move(command));
  }
  oxtest::peers::LoginClient(device, script).Run();
  // Its banner; then per command read at most two (its 49 and an unasked 19;
  // one answer otherwise).
  if (device.sent > 1 + 2 * device.read) std::abort();
  return 0;
}
