// A partner's clipboard command (type 11) into the clipboard transceiver,
// which holds a legacy instance for one participant and an extended one
// (stream ready) for another. Input: one byte of options (bit 0 the user's
// "ClipboardSync", bits 1-2 the sender named in parameter 248: none, the
// legacy participant, the extended one, or the next 8 input bytes as it is),
// one byte the length of parameter 0 (255: no parameter 0), parameter 0, and
// the rest as parameter 1 (none when empty).
//
// Findings: an exception escaping; with "ClipboardSync" on and a text read
// from parameter 0 that is not empty and differs from the last text, a
// pasteboard that does not then hold that text with every CR LF made LF; in
// every other case a pasteboard that changed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "core/commands/BCommand.h"
#include "core/runtime/CFRefHolder.h"
#include "core/runtime/NSStringNewlines.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsKeys.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "datatransceiver/clipboard/ClipboardChangeListener.h"
#include "datatransceiver/clipboard/ClipboardController.h"
#include "datatransceiver/clipboard/DataTransceiverClipboard.h"
#include "datatransceiver/clipboard/DataTransceiverInstanceClipboard.h"
#include "datatransceiver/clipboard/DataTransceiverInstanceLegacyClipboard.h"
#include "datatransceiver/clipboard/LegacyClipboard.h"
#include "datatransceiver/clipboard/LegacyClipboardImpliOS.h"
#include "datatransceiver/clipboard/ParticipantOptionsClipboard.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Pasteboard.h"
#include "tests/datatransceiver/clipboard/RecordingClipboardParts.h"

namespace oxfuzz::clipboard_command_fuzz {

namespace {

using oxhelper::ParticipantIdentifier;

const ParticipantIdentifier kLegacyParticipant{3, 11};
const ParticipantIdentifier kExtendedParticipant{3, 12};

// A protocol whose stream is ready as soon as it starts.
class ReadyProtocol : public oxtest::datatransceiver::clipboard::RecordingProtocol {
 public:
  explicit ReadyProtocol(oxtest::datatransceiver::clipboard::CallLog& log) : RecordingProtocol("protocol", log) {}
  bool Start(std::uint8_t, std::uint8_t, StartedCallback started, RequestHandler, SendFunction) override {
    if (started) started(true);
    return true;
  }
};

struct World {
  World() {
    oxdatatransceiver::ClipboardController::Collaborators collaborators;
    collaborators.makeLegacyClipboard = [this] { return std::make_shared<oxdatatransceiver::LegacyClipboard>(legacy); };
    collaborators.makeChangeListener = [] {
      return std::make_shared<oxdatatransceiver::ClipboardChangeListener>(
          [] { return std::shared_ptr<oxdatatransceiver::ClipboardChangeListenerImpl>(); });
    };
    collaborators.service = &io;
    controller = std::make_shared<oxdatatransceiver::ClipboardController>(std::move(collaborators));
    controller->Init();
    oxdatatransceiver::DataTransceiverClipboard::Collaborators transceiverParts;
    transceiverParts.acquireController = [this] {
      return std::static_pointer_cast<oxdatatransceiver::IClipboardController>(controller);
    };
    transceiverParts.releaseController = [] {};
    transceiverParts.settings = [this] { return std::static_pointer_cast<oxhelper::ISettings>(settings); };
    transceiver = std::make_shared<oxdatatransceiver::DataTransceiverClipboard>(nullptr, std::move(transceiverParts));
    transceiver->SetTransferSessionOptions(sessionOptions);
    transceiver->UpdateParticipant(kLegacyParticipant, 3);
    transceiver->UpdateParticipant(kExtendedParticipant, 3);
    transceiver->AddInstance(kLegacyParticipant, std::make_shared<oxdatatransceiver::DataTransceiverInstanceLegacyClipboard>(
                                                     transceiver->GetParticipantOptions(kLegacyParticipant)));
    auto extended = std::make_shared<oxdatatransceiver::DataTransceiverInstanceClipboard>(
        transceiver->GetParticipantOptions(kExtendedParticipant), std::make_shared<ReadyProtocol>(calls));
    extended->Start();
    transceiver->AddInstance(kExtendedParticipant, extended);
  }

  boost::asio::io_context io;
  oxplatform::Pasteboard pasteboard;
  std::shared_ptr<oxdatatransceiver::LegacyClipboardImpliOS> legacy =
      std::make_shared<oxdatatransceiver::LegacyClipboardImpliOS>(pasteboard);
  oxtest::datatransceiver::clipboard::CallLog calls;
  std::shared_ptr<oxshared::UserSettings> settings = std::make_shared<oxshared::UserSettings>();
  std::shared_ptr<oxdatatransceiver::TransferSessionOptions> sessionOptions =
      std::make_shared<oxdatatransceiver::TransferSessionOptions>(oxdatatransceiver::ParticipantMode::Server);
  std::shared_ptr<oxdatatransceiver::ClipboardController> controller;
  std::shared_ptr<oxdatatransceiver::DataTransceiverClipboard> transceiver;
};

World& TheWorld() {
  // Lives for the process: the controller's thread waits for changes that never come.
  static World* world = new World();
  return *world;
}

std::wstring UnixLineEnds(std::wstring text) {
  for (std::size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at)) text.erase(at, 1);
  return text;
}

// The text as the platform's strings keep it.
std::wstring AsPlatformText(const std::wstring& text) {
  return oxhelper::WStringFrom(oxhelper::StringWithWString(text));
}

void Run(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  World& world = TheWorld();
  const std::uint8_t options = data[0];
  const bool sync = (options & 1) != 0;
  world.settings->SetProperty(oxshared::UserSettingsKeys::ClipboardSync, sync, true, oxhelper::ChangedByUser);
  auto command = std::make_shared<oxhelper::BCommand>(11, ParticipantIdentifier(3, 1));
  std::size_t at = 2;
  switch ((options >> 1) & 3) {
    case 1:
      command->SetSourceParticipant(kLegacyParticipant);
      break;
    case 2:
      command->SetSourceParticipant(kExtendedParticipant);
      break;
    case 3:
      if (size - at >= 8) {
        command->AddParam(248, data + at, 8);
        at += 8;
      }
      break;
    default:
      break;
  }
  const std::size_t textLength = data[1];
  if (textLength != 255) {
    const std::size_t taken = std::min(textLength, size - at);
    if (taken != 0) command->AddParam(0, data + at, taken);
    at += taken;
  }
  if (at < size) command->AddParam(1, data + at, size - at);

  const std::int64_t countBefore = world.pasteboard.changeCount();
  const std::wstring textBefore = oxhelper::WStringFrom(world.pasteboard.string());
  const std::wstring received = command->HasParam(0) ? command->GetParamString(0).second : std::wstring();
  const std::wstring previous = world.legacy->GetLastText();
  world.transceiver->ProcessLegacyCommand(command);
  world.calls.Clear();
  if (sync && !received.empty() && received != previous) {
    Check(world.pasteboard.changeCount() == countBefore + 1);
    Check(oxhelper::WStringFrom(world.pasteboard.string()) == AsPlatformText(UnixLineEnds(received)));
  } else {
    Check(world.pasteboard.changeCount() == countBefore);
    Check(oxhelper::WStringFrom(world.pasteboard.string()) == textBefore);
  }
}

}  // namespace

}  // namespace oxfuzz::clipboard_command_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(70, [&] { oxfuzz::clipboard_command_fuzz::Run(data, size); });
}
