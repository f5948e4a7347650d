// Drives the remote-support set-up from the partner's end: commands read from
// the input go into the device's incoming session (taken to a state the
// first byte chooses) or, in the partner's mode, into a partner-side module
// manager over the session core. Traps on a command the device session sends
// outside class 12 types 2, 4, 5, 8, 11, 12, 13, 15, 16, 21, 50, 58, 62 (the
// partner manager: 7, 9, 11, 20, 61), on a second RS 2, RS 5 or RS 16 in one
// session (negotiated once; a repeated discovery gets RS 4 alone), on the
// session running by anything but an RS 6 that answers a pending RS 5, and on
// a module list past the cap that a handler walked (it shows in an answer
// that lists its entries: a sent list of more than 64 entries), and on a
// module of the device that runs although its access controls withhold it
// (blocked, or denied by the profile).
//
// Input: one byte of mode (low three bits the device session's state: fresh
// with the partner on stream 14, fresh without it, a first-version partner's
// discovery done, running with every module started, teardown done, ended;
// bit 3 the partner's mode, bit 4 there negotiated flag 8; bits 5-6 the
// device's access-control profile: full access, view and show,
// presentation, deny access), then steps, each
// an operation byte (low two bits the kind) and its bytes:
//  0 a command in its wire form; bits 2-3: as read, class 12, class 4, or
//    class 12 with a type of the table below (bits 4-7)
//  1 a command of a type of the table (bits 2-5) with lists: 2 bytes, the
//    entry count and the entries' value (types, flags and run states alike)
//  2 an event (1 byte): the device: the partner leaves or subscribes stream
//    14; the partner's manager: a subscription of its common modules or a
//    confirmation asked for an item
//  3 time passes (1 byte: seconds)
#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "fuzz/FuzzSupport.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/ModuleRunStateTypeHelper.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/RSModuleList.h"
#include "remotesupport/RSModuleManager_Base.h"
#include "remotesupport/RSModuleManager_Client.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace oxfuzz::remote_support_negotiation_fuzz {
namespace {

using oxhelper::BCommand;
using oxtest::RemoteSupportNegotiationWorld;
using oxtest::RemoteSupportSessionWorld;

// No answer lists more entries than a partner's list may have.
constexpr std::size_t kCap = 64;
// The device's access-control profiles (mode bits 5-6).
constexpr std::int32_t kProfiles[] = {oxclientbase::RCAccessControl::FullAccess,
                                      oxclientbase::RCAccessControl::ViewAndShow,
                                      oxclientbase::RCAccessControl::Presentation,
                                      oxclientbase::RCAccessControl::DenyAccess};
constexpr std::uint8_t kDeviceTypes[] = {1, 3, 6, 7, 9, 10, 20, 22, 58, 61, 12, 13, 15, 48, 2, 4};
constexpr std::uint8_t kPartnerTypes[] = {4, 8, 11, 21, 23, 50, 62, 2, 5, 16, 58, 13, 20, 48, 7, 9};

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "RemoteSupportNegotiationFuzz: %s\n", what);
  std::abort();
}

BCommand Rs(std::uint8_t type) { return RemoteSupportSessionWorld::RS(type); }

BCommand WithLists(std::uint8_t type, std::size_t count, std::uint8_t value) {
  BCommand command = Rs(type);
  const auto entry = static_cast<std::int32_t>(static_cast<std::int8_t>(value));
  command.AddParamVectorOfInt(1, std::vector<std::int32_t>(count, entry));
  command.AddParamVectorOfINT64(2, std::vector<std::int64_t>(count, entry));
  command.AddParamVectorOfInt(3, std::vector<std::int32_t>(count, entry));
  return command;
}

// The longest well-formed list among the parameters that carry module lists.
std::size_t LongestList(const BCommand& command) {
  std::size_t longest = 0;
  for (std::uint8_t id = 1; id <= 4; ++id) {
    const oxhelper::ByteArrayTuple bytes = command.GetParam(id);
    if (bytes.first == 0 || !bytes.second) continue;
    const std::ptrdiff_t entries = oxremotesupport::RSModuleList::CountEntries(bytes.second.get(), bytes.first);
    if (entries > 0) longest = std::max(longest, static_cast<std::size_t>(entries));
  }
  return longest;
}

class Run {
 public:
  explicit Run(std::uint8_t mode) : m_partnerMode((mode & 8) != 0) {
    if (m_partnerMode) {
      MakePartner((mode & 16) != 0);
    } else {
      MakeDevice(mode & 7, kProfiles[(mode >> 5) & 3]);
    }
  }
  ~Run() {
    if (m_partnerManager) m_partnerManager->Reset();
  }

  bool Step(const std::uint8_t*& next, const std::uint8_t* end) {
    const std::uint8_t op = *next++;
    const auto has = [&](std::size_t count) { return static_cast<std::size_t>(end - next) >= count; };
    const std::uint8_t* types = m_partnerMode ? kPartnerTypes : kDeviceTypes;
    switch (op & 3) {
      case 0: {
        BCommand command;
        const std::size_t used = command.TryDeserialize(next, static_cast<std::size_t>(end - next));
        if (used == 0) return false;
        next += used;
        switch ((op >> 2) & 3) {
          case 1:
            command.SetCommandClass(12);
            break;
          case 2:
            command.SetCommandClass(4);
            break;
          case 3: {
            BCommand typed = Rs(types[op >> 4]);
            for (const auto& entry : command.GetParams()) {
              if (entry.first != 254) typed.AddParamByteArray(entry.first, command.GetParam(entry.first));
            }
            command = typed;
            break;
          }
          default:
            break;
        }
        Deliver(command);
        return true;
      }
      case 1:
        if (!has(2)) return false;
        Deliver(WithLists(types[(op >> 2) & 15], next[0], next[1]));
        next += 2;
        return true;
      case 2:
        if (!has(1)) return false;
        Event(*next++);
        return true;
      default:
        if (!has(1)) return false;
        Advance(*next++);
        return true;
    }
  }

 private:
  void MakeDevice(std::uint8_t state, std::int32_t profile) {
    RemoteSupportNegotiationWorld::Options options;
    options.partnerSubscribes = state != 1;
    options.serverProfile = profile;
    m_device = std::make_unique<RemoteSupportNegotiationWorld>(options);
    m_device->transport.reset();
    m_device->socket->SetPartner([this](oxtest::PipeSocket&, const BCommand& sent) { DeviceSent(sent); });
    if (state >= 2) {
      BCommand request = Rs(1);
      request.AddParamInt(1, 1);
      request.AddParamUInt64(2, 0x10);
      Deliver(request);
      BCommand discover = Rs(3);
      discover.AddParamVectorOfInt(1, {-1});
      Deliver(discover);
    }
    if (state >= 3) {
      Deliver(Rs(6));
      Deliver(WithLists(7, 1, 0xFF));
      BCommand all = Rs(9);
      std::vector<std::int32_t> types;
      for (const auto& entry : m_device->session->GetModuleManager()->GetModules()) types.push_back(entry.first);
      all.AddParamVectorOfInt(1, types);
      Deliver(all);
    }
    if (state >= 4) Deliver(Rs(12));
    if (state >= 5) Deliver(Rs(15));
  }

  void MakePartner(bool confirmation) {
    // No set-up watchdog: the session core's own end is not the manager's to send.
    RemoteSupportSessionWorld::Options options;
    options.startSetupWatchdog = false;
    m_partner = std::make_unique<RemoteSupportSessionWorld>(options);
    m_partnerManager = std::make_shared<oxremotesupport::RSModuleManager_Client>(RemoteSupportSessionWorld::kSessionId);
    m_partner->manager->Reset();
    m_partner->session->SetModuleManager(m_partnerManager);
    m_partnerManager->SetSession(m_partner->session);
    m_partnerManager->LoadSupportedModules(1);
    m_partner->ConnectStream14();
    if (confirmation) m_partner->session->SetNegotiatedFlags(0x0A);
    m_partner->socket->SetPartner([this](oxtest::PipeSocket&, const BCommand& sent) { PartnerSent(sent); });
    BCommand offered = Rs(4);
    offered.AddParamVectorOfInt(1, {2, 3, 4, 5, 12, 13});
    offered.AddParamVectorOfINT64(2, {1, 1, 3, 3, 1, 1});
    Deliver(offered);
    m_partner->OnStrand([this] { m_partnerManager->ApplyAccessControls(m_partner->factory); });
  }

  void Deliver(const BCommand& command) {
    if (m_partnerMode) {
      const auto shared = std::make_shared<BCommand>(command);
      const std::uint8_t type = command.GetCommandType();
      m_partner->OnStrand([&] {
        // The partner's session does its bookkeeping of answers; its own
        // teardown is the session core's, not the manager's.
        if (type != 12 && type != 13 && type != 15) m_partner->session->ProcessRSCommand(shared);
        m_partnerManager->ProcessCommand(shared, m_partner->session);
      });
    } else {
      // The set-up runs only on the partner's answer to the device's set-up complete.
      const auto& session = m_device->session;
      const bool setup = session->GetState() == oxremotesupport::CStatefulSession::SessionState_Setup;
      const bool answersSetupComplete = command.GetCommandClass() == 12 && command.GetCommandType() == 6 &&
                                        session->IsRequestPending(5);
      m_device->PartnerSends(command);
      CheckWithheldNeverStarts();
      if (setup && session->GetState() == oxremotesupport::CStatefulSession::SessionState_Running) {
        Require(answersSetupComplete, "the session runs without the answer to its set-up complete");
      }
    }
  }

  // What the device's access controls withhold (blocked, or denied by the
  // profile) never runs, whatever the partner asked for.
  void CheckWithheldNeverStarts() {
    const std::shared_ptr<oxremotesupport::RSModuleManager_Base> manager = m_device->session->GetModuleManager();
    if (!manager) return;
    for (const auto& [type, module] : manager->GetModules()) {
      if (!module || module->GetRunState() != oxremotesupport::RunState_Started) continue;
      Require(!manager->IsModuleBlocked(type), "a blocked module runs");
      Require(manager->GetModuleAccess(type) != oxclientbase::RCAccessControl::Denied, "a denied module runs");
    }
  }

  void Event(std::uint8_t what) {
    if (m_partnerMode) {
      m_partner->OnStrand([this, what] {
        if ((what & 1) == 0) {
          oxremotesupport::RSModuleManager_Client::ModuleFlags common;
          for (const auto& [type, description] : m_partnerManager->GetCommonModules()) {
            common[type] = description.ToFlags();
          }
          m_partnerManager->SubscribeModules(common, {});
        } else {
          m_partnerManager->AskForConfirmation(static_cast<std::int8_t>(what) >> 1, {});
        }
      });
      return;
    }
    m_device->broker.Subscribe(RemoteSupportNegotiationWorld::Partner(), m_device->DeviceStream14(), (what & 1) != 0);
    m_device->Drain();
    CheckWithheldNeverStarts();
  }

  void Advance(std::uint8_t seconds) {
    if (m_partnerMode) {
      m_partner->Advance(boost::posix_time::seconds(seconds % 20));
    } else {
      m_device->Advance(boost::posix_time::seconds(seconds % 20));
      CheckWithheldNeverStarts();
    }
  }

  void DeviceSent(const BCommand& sent) {
    Require(LongestList(sent) <= kCap, "a module list past the cap was walked");
    static const std::set<std::uint8_t> kAllowed = {2, 4, 5, 8, 11, 12, 13, 15, 16, 21, 50, 58, 62};
    Require(sent.GetCommandClass() == 12, "the device session sent outside class 12");
    Require(kAllowed.count(sent.GetCommandType()) != 0, "the device session sent a type it never sends");
    const std::uint8_t type = sent.GetCommandType();
    if (type == 2 || type == 5 || type == 16) Require(++m_onceSent[type] == 1, "a set-up command sent twice");
  }

  void PartnerSent(const BCommand& sent) {
    Require(LongestList(sent) <= kCap, "a module list past the cap was walked");
    static const std::set<std::uint8_t> kAllowed = {7, 9, 11, 20, 61};
    Require(sent.GetCommandClass() == 12, "the partner manager sent outside class 12");
    Require(kAllowed.count(sent.GetCommandType()) != 0, "the partner manager sent a type it never sends");
  }

  const bool m_partnerMode;
  std::unique_ptr<RemoteSupportNegotiationWorld> m_device;
  std::unique_ptr<RemoteSupportSessionWorld> m_partner;
  std::shared_ptr<oxremotesupport::RSModuleManager_Client> m_partnerManager;
  std::map<std::uint8_t, int> m_onceSent;
};

}  // namespace
}  // namespace oxfuzz::remote_support_negotiation_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size == 0) return 0;
  using oxfuzz::remote_support_negotiation_fuzz::Run;
  Run run(data[0]);
  oxfuzz::RunSteps(run, data + 1, size - 1, 128);
  return 0;
}
