// Feeds a partner's stream commands of every type (0-255, any parameters)
// into the device's file-transfer module of a running session, with and
// without a receiver of its transfer commands (one given, one gone), in every
// run state (the start sends the device's information command). Traps when
// anything throws, when a command the module does not hand on reaches the
// receiver or is taken, when a transfer command with a receiver is not handed
// on, when the partner's information command reaches the receiver, or when
// the module sends anything but its information command (class 4, type 7,
// on the socket's process types 1).
//
// Input: steps, each an operation byte and a command in its wire form, up to
// the first command that does not parse. Operation bits 0-1: the receiver (0
// none, 1 given, 2 given and gone, 3 as before); bits 2-4: the run state
// asked for first (1 initialised, 2 pending, 3 started, 4 stopped, 5 error, 7
// the module made anew; 0 and 6 none); bit 5: the command's type is the
// information command (7); bit 6: the transfer chunk (63); bit 7: given to
// the base's forwarding alone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModuleFuzzSupport.h"
#include "remotesupport/IFTModuleUIReceiverBase.h"
#include "remotesupport/screen/CFiletransferModule_Server.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"

namespace oxfuzz::filetransfer_module_fuzz {
namespace {

using oxhelper::BCommand;
using oxremotesupport::CFiletransferModuleBase;
using oxremotesupport::CFiletransferModule_Server;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "FiletransferModuleFuzz: %s\n", what);
  std::abort();
}

class CountingReceiver : public oxremotesupport::IFTModuleUIReceiverBase {
 public:
  void ReceiveFTModuleCommand(const std::shared_ptr<BCommand>& command) override {
    ++count;
    lastType = command ? command->GetCommandType() : -1;
  }
  std::size_t count = 0;
  int lastType = -1;
};

class Run {
 public:
  Run() {
    oxclientbase::SetClientSettingsInstance(std::make_shared<oxclientbase::ClientSettings>(
        oxhelper::PropertyFlags{2, 0}, oxclientbase::ClientSettings::ConverterList{}, 0));
    m_world.Running();
    m_skipped = m_world.Sent().size();
    Remake();
  }
  ~Run() {
    m_module.reset();
    m_world.Close();
    oxclientbase::SetClientSettingsInstance(nullptr);
  }

  void Step(std::uint8_t op, const BCommand& given) {
    switch (op & 3) {
      case 0:
        m_receiver.reset();
        m_module->SetFTModuleUIReceiver({});
        break;
      case 1:
        m_receiver = std::make_shared<CountingReceiver>();
        m_module->SetFTModuleUIReceiver(m_receiver);
        break;
      case 2: {
        auto gone = std::make_shared<CountingReceiver>();
        m_module->SetFTModuleUIReceiver(gone);
        m_receiver.reset();
        break;
      }
      default:
        break;
    }
    const std::uint8_t state = (op >> 2) & 7;
    if (state == 7) Remake();
    if (const std::uint32_t asked = AskedRunState(state); asked != 0) {
      m_world.OnStrand([&] { m_module->setRunState(asked, m_world.session); });
    }

    std::uint8_t type = given.GetCommandType();
    if ((op & 32) != 0) type = CFiletransferModuleBase::kCommandInfo;
    if ((op & 64) != 0) type = CFiletransferModuleBase::kCommandChunk;
    auto command = std::make_shared<BCommand>(type);
    for (const auto& entry : given.GetParams()) command->AddParamByteArray(entry.first, given.GetParam(entry.first));
    command->SetCommandClass(4);
    const bool baseOnly = (op & 128) != 0;
    const std::size_t before = m_receiver ? m_receiver->count : 0;
    bool taken = false;
    m_world.OnStrand([&] {
      taken = baseOnly ? m_module->CFiletransferModuleBase::ProcessStreamCommand(command, m_world.session)
                       : m_module->ProcessStreamCommand(command, m_world.session);
    });
    const std::size_t handed = (m_receiver ? m_receiver->count : 0) - before;

    const bool forwarded = CFiletransferModuleBase::IsForwarded(type) && (baseOnly || type != 7);
    if (!CFiletransferModuleBase::IsForwarded(type)) {
      Require(!taken, "a command the module does not forward was taken");
      Require(handed == 0, "a command the module does not forward reached the receiver");
    } else if (!forwarded) {
      Require(taken, "the partner's information command was not taken");
      Require(handed == 0, "the partner's information command reached the receiver");
    } else if (m_receiver) {
      Require(taken && handed == 1, "a transfer command did not reach the receiver");
    } else {
      Require(!taken, "a transfer command without receiver was taken");
    }
    CheckSent();
  }

 private:
  void Remake() {
    m_module.reset();
    m_module = std::make_shared<CFiletransferModule_Server>(0, 0, m_world.manager);
    if (m_receiver) m_module->SetFTModuleUIReceiver(m_receiver);
  }

  void CheckSent() {
    const std::vector<oxtest::PipeSocket::SentRecord> sent = m_world.Sent();
    for (std::size_t i = m_skipped; i < sent.size(); ++i) {
      const BCommand& command = sent[i].command;
      Require(command.GetCommandClass() == 4 && command.GetCommandType() == 7, "the module sent another command");
      Require(sent[i].processTypes == CFiletransferModule_Server::kInfoProcessTypes &&
                  sent[i].priorityClass == CFiletransferModule_Server::kInfoPriority,
              "the information command went another way");
    }
    m_skipped = sent.size();
  }

  oxtest::RemoteSupportSessionWorld m_world;
  std::shared_ptr<CFiletransferModule_Server> m_module;
  std::shared_ptr<CountingReceiver> m_receiver;
  std::size_t m_skipped = 0;
};

}  // namespace
}  // namespace oxfuzz::filetransfer_module_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] {
    using oxfuzz::filetransfer_module_fuzz::Run;
    Run run;
    oxfuzz::SelectedCommands steps(data, size, 64);
    while (const std::optional<oxfuzz::SelectedCommand> step = steps.Next()) run.Step(step->selector, *step->command);
  });
}
