// The GUI side's control centre fed the network side's type-71 commands. The
// input is records of one selector byte and one command (SelectedCommands):
//
//   selector % 4 == 0: the command as an answer of function
//                      2 + ((selector & 127) / 4) % 15; with bit 7 its answer
//                      UUID (or reply id) is that of a request waiting for it
//   selector % 4 == 1: a packet (function 6) whose record is the command's wire
//                      form, with acknowledgement id selector / 4, for one of
//                      the registrations
//   selector % 4 == 2: a managed-device packet whose plaintext is the
//                      command's wire form, sealed for the account (bit 3:
//                      another account; bit 4: a byte of the ciphertext
//                      changed)
//   selector % 4 == 3: a key answer whose key bytes are the command's wire form
//
// Every answer is asked for again, so the maps stay filled. A finding: a
// callback called twice, an exception out of the control centre, a packet
// delivered for a record that does not read, anything left waiting after the
// end, a crash.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CRCmdAck.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "encryption/crypto/CipherRSA.h"
#include "encryption/crypto/CipherSymetricAuthenticatedBase.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/RandomSource.h"
#include "fuzz/FuzzSupport.h"
#include "ipc/ControlCenterIPCImplementation.h"
#include "tests/peers/keys/TestPkiKeys.h"

namespace oxfuzz::control_center_fuzz {

namespace {

using oxhelper::BCommand;
using oxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation;
using AccountInfo = ControlCenterIPCImplementation::AccountInfo;
using CallbackData = ControlCenterIPCImplementation::CallbackData;

constexpr std::size_t kMaxRecords = 64;
constexpr std::uint64_t kAccountId = 0x0000000700000009ull;

// The account's key and its public half for sealing, made once.
struct AccountKeys {
  std::shared_ptr<oxencrypt::CryptoKeyRSA> privateKey;
  std::shared_ptr<oxencrypt::CryptoKeyRSA> publicKey;
};

const AccountKeys& Keys() {
  static const AccountKeys keys = [] {
    oxencrypt::RandomSource random;
    AccountKeys made;
    made.privateKey = std::make_shared<oxencrypt::CryptoKeyRSA>(oxtest::keys::TestMachinePrivateKey(0), random);
    made.publicKey = std::make_shared<oxencrypt::CryptoKeyRSA>(made.privateKey->ExportPublicKey(), random);
    return made;
  }();
  return keys;
}

// Counts the calls of each request's callback.
class Calls {
 public:
  std::function<void()> Once() {
    const int id = m_next++;
    return [this, id] { Check(m_called.insert(id).second); };
  }

 private:
  int m_next = 0;
  std::set<int> m_called;
};

class World {
 public:
  World() {
    centre = ControlCenterIPCImplementation::Create([this](BCommand& command, bool) {
      sent.push_back(command);
      return ControlCenterIPCImplementation::SendResult::Sent;
    });
    auto account = std::make_shared<AccountInfo>();
    account->firstNumber = static_cast<std::uint32_t>(kAccountId);
    account->secondNumber = static_cast<std::uint32_t>(kAccountId >> 32);
    account->signatureKey = Keys().privateKey;
    centre->SetAccountInfoProvider([account]() -> std::shared_ptr<const AccountInfo> { return account; });
    for (std::uint8_t type : {1, 2, 31}) {
      handles.push_back(centre->RegisterPacketCallback(type == 31 ? 14 : 4, type, [this](const CallbackData& packet) {
        ++packets;
        if (packet.acknowledgement && packets % 2 == 0) kept.push_back(packet.acknowledgement);
      }));
      registrations.push_back(sent.back().GetParamUuid(4).second);
      locals.push_back(centre->RegisterLocalPacketCallback(4, type, [this](const CallbackData&) { ++packets; }));
    }
    for (std::int32_t function = 2; function <= 16; ++function) Ask(function);
  }

  // A new request answered by the function; its UUID is remembered.
  void Ask(std::int32_t function) {
    const auto once = calls.Once();
    switch (function) {
      case 2:
        centre->RequestWithObject(1, 2, 3, nullptr, [once](bool) { once(); });
        waiting[2] = sent.back().GetParamUuid(6).second;
        break;
      case 8:
        centre->QueryFlag([once](bool) { once(); });
        waiting[8] = sent.back().GetParamUuid(2).second;
        break;
      case 10: {
        const auto replied = calls.Once();
        centre->SendPacketForAccount(
            1, BCommand(), CallbackData(),
            [replied](const boost::system::error_code&, const BCommand&) { replied(); },
            [once](const AccountInfo&, bool) { once(); });
        waiting[10] = sent.back().GetParamUuid(6).second;
        replies[5] = sent.back().GetParamUInt(5).second;
        break;
      }
      case 12:
        centre->RequestPublicKey(boost::uuids::uuid{}, [once](std::shared_ptr<oxencrypt::CryptoKey>) { once(); });
        waiting[12] = sent.back().GetParamUuid(2).second;
        break;
      case 13:
        centre->RequestRights(boost::uuids::uuid{}, [once](std::uint32_t) { once(); });
        waiting[13] = sent.back().GetParamUuid(2).second;
        break;
      case 16:
        centre->QueryState([once](bool) { once(); });
        waiting[16] = sent.back().GetParamUuid(2).second;
        break;
      default:
        break;
    }
  }

  void Answer(std::uint8_t selector, BCommand command) {
    const std::int32_t function = 2 + ((selector & 0x7F) / 4) % 15;
    command.SetCommandClass(1);
    command.AddParamInt(1, function);
    if (selector & 0x80) {
      static const std::map<std::int32_t, std::uint8_t> idParams = {{2, 6}, {8, 2}, {10, 3}, {12, 2}, {13, 2}, {16, 2}};
      if (const auto it = idParams.find(function); it != idParams.end() && waiting.count(function)) {
        command.AddParamUuid(it->second, waiting[function]);
      }
      if (function == 5) command.AddParamUInt(2, replies[5]);
    }
    centre->HandleIpcCommand(std::make_shared<BCommand>(command));
    Ask(function);
  }

  void Packet(std::uint8_t selector, const BCommand& record) {
    auto command = std::make_shared<BCommand>(71, 1, std::shared_ptr<const BCommand>());
    command->AddParamInt(1, 6);
    command->AddParamByteArray(2, record.Serialize());
    command->AddParamUInt(3, selector / 4);
    command->AddParamUuid(4, registrations[selector % registrations.size()]);
    const int before = packets;
    centre->HandleIpcCommand(command);
    // A record that does not read reaches no callback.
    CallbackData check;
    if (!check.Deserialize(record.Serialize())) Check(packets == before);
  }

  void ManagedDevice(std::uint8_t selector, const BCommand& inner) {
    oxencrypt::RandomSource random;
    const oxencrypt::CryptoKeyAES aes(false, random);
    oxencrypt::CipherAESGCM cipher(std::make_shared<oxencrypt::CryptoKeyAES>(false, aes.GetKey()));
    oxhelper::CByteArrayWrapper sealed = cipher.Encrypt(oxhelper::CByteArrayWrapper(inner.Serialize(), 0), random);
    if ((selector & 0x10) && sealed.GetSize() > 0) sealed.GetBuffer()[selector % sealed.GetSize()] ^= 0x5A;
    oxencrypt::CipherRSA rsa(Keys().publicKey);
    CallbackData packet;
    packet.firstCommand = std::make_shared<BCommand>(31, 14, std::shared_ptr<const BCommand>());
    packet.firstCommand->AddParam(1, sealed);
    packet.firstCommand->AddParam(5, rsa.Encrypt(aes.GetKey(), random));
    const std::uint64_t account = (selector & 0x08) ? kAccountId + 1 : kAccountId;
    packet.sixthValue = static_cast<std::int32_t>(account & 0xFFFFFFFFu);
    packet.seventhValue = static_cast<std::int32_t>(account >> 32);
    auto command = std::make_shared<BCommand>(71, 1, std::shared_ptr<const BCommand>());
    command->AddParamInt(1, 6);
    command->AddParamByteArray(2, packet.Serialize());
    command->AddParamUInt(3, selector);
    command->AddParamUuid(4, registrations[2]);
    centre->HandleIpcCommand(command);
  }

  void Key(const BCommand& bytes) {
    auto command = std::make_shared<BCommand>(71, 1, std::shared_ptr<const BCommand>());
    command->AddParamInt(1, 12);
    command->AddParamUuid(2, waiting[12]);
    command->AddParamByteArray(4, bytes.Serialize());
    centre->HandleIpcCommand(command);
    Ask(12);
  }

  std::shared_ptr<ControlCenterIPCImplementation> centre;
  std::vector<BCommand> sent;
  std::vector<ControlCenterIPCImplementation::PacketHandle> handles;
  std::vector<boost::signals2::scoped_connection> locals;
  std::vector<boost::uuids::uuid> registrations;
  std::vector<std::shared_ptr<oxhelper::CRCmdAck>> kept;
  std::map<std::int32_t, boost::uuids::uuid> waiting;
  std::map<std::int32_t, std::uint32_t> replies;
  Calls calls;
  int packets = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Keys();
  return oxfuzz::RunQuietly(300, [&] {
    World world;
    oxfuzz::SelectedCommands records(data, size, kMaxRecords);
    while (const std::optional<oxfuzz::SelectedCommand> record = records.Next()) {
      switch (record->selector % 4) {
        case 0:
          world.Answer(record->selector, *record->command);
          break;
        case 1:
          world.Packet(record->selector, *record->command);
          break;
        case 2:
          world.ManagedDevice(record->selector, *record->command);
          break;
        default:
          world.Key(*record->command);
          break;
      }
    }
    world.kept.clear();
    world.centre->Shutdown();
    oxfuzz::Check(world.centre->GetPendingCount() == 0);
  });
}

}  // namespace oxfuzz::control_center_fuzz
