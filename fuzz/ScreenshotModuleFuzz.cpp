// The partner's requests into the screenshot module of a running session,
// with the user's pictures arriving in the photo library (a folder of the
// fuzzer's home, searched by the device's screenshot loader when the target
// says that the library changed), the library's access changing, the
// module's run state changing and the module made anew.
//
// Traps when anything throws, when the module sends anything but class 12
// type 49 on its stream, when a module sends more RS 49 than the RS 48 it
// was given (none without a request), when a module that is not started
// sends one, and when an RS 49 is not either result 1 with a PNG that libpng
// decodes to the width and height it names, or result 2 without a picture.
//
// Input: steps, each an operation byte and a command in its wire form, up to
// the first command that does not parse. Operation bits 0-2:
//   0 the partner's command (bit 3: of type 48, else of its own type)
//   1 the user takes a screenshot of 2 + bits 3-5 times 3 pixels wide and
//     2 + the command's type % 16 high (bit 6: with the EXIF comment
//     "Screenshot"; bit 7: a camera's EXIF instead), dated a second ahead
//   2 the command's parameter 1 as a picture dated a second ahead
//   3 the library's access: bits 3-4 % 3 (authorised, denied, restricted)
//   4 the run state asked for by bits 3-5 (7: the module made anew)
//   5-7 the clock goes bits 3-7 seconds ahead
// Every step but 0, 3 and 4 ends with the library's change notice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModuleFuzzSupport.h"
#include "platform/Clock.h"
#include "platform/DeviceProfile.h"
#include "platform/NotificationCenter.h"
#include "platform/PhotoLibrary.h"
#include "platform/PngCodec.h"
#include "remotesupport/ModuleRunStateTypeHelper.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/screen/CScreenshotAssetLibraryLoader.h"
#include "remotesupport/screen/CScreenshotLoaderiOS.h"
#include "remotesupport/screen/CScreenshotModule_Server.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"
#include "tests/support/PipeSocket.h"
#include "tests/support/TestPictures.h"

namespace oxfuzz::screenshot_module_fuzz {
namespace {

namespace fs = std::filesystem;
using oxhelper::BCommand;
using oxremotesupport::CScreenshotModule_Server;

constexpr std::uint32_t kStream21 = 2101;
constexpr std::int64_t kSecond = 1'000'000;
constexpr std::uint32_t kMaxSide = 2048;

// The process's parts: the home, the clock, a screen of scale 2 and the
// library (no folder watch: the target tells of its changes itself).
struct Fixture {
  Fixture() : home("ox-fuzz-screenshot-") {
    oxplatform::SetClock(clock);
    library = oxplatform::PhotoLibrary::Create([this] {
      oxplatform::PhotoLibrary::Options options;
      options.directory = home.home / "photos";
      options.center = &center;
      options.clock = clock;
      options.watch = false;
      options.maxPixelSide = kMaxSide;
      options.log = [](int, const std::string&) {};
      return options;
    }());
    std::error_code ignored;
    fs::create_directories(library->directory(), ignored);
  }

  void Access(oxplatform::PhotoLibraryAccess access) {
    oxplatform::DeviceProfile profile = oxplatform::GetDeviceProfile();
    profile.screen.scale = 2;
    profile.photoLibraryAccess = access;
    oxplatform::SetDeviceProfile(profile);
  }

  FuzzHome home;
  const std::shared_ptr<oxplatform::ManualClock> clock = std::make_shared<oxplatform::ManualClock>();
  oxplatform::NotificationCenter center;
  std::shared_ptr<oxplatform::PhotoLibrary> library;
};

// Made once; its end removes the home's folder.
Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

class Run {
 public:
  explicit Run(Fixture& fixture) : m_fixture(fixture) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(fixture.library->directory(), ignored)) {
      fs::remove_all(entry.path(), ignored);
    }
    fixture.Access(oxplatform::PhotoLibraryAccess::Authorized);
    oxremotesupport::CScreenshotAssetLibraryLoader::Collaborators collaborators;
    collaborators.library = fixture.library;
    collaborators.systemLog = [](const std::wstring&) {};
    m_loader = std::make_shared<oxremotesupport::CScreenshotLoaderiOS>(collaborators);
    m_world.Running();
    Remake();
    m_world.OwnStreamSubscribed(CScreenshotModule_Server::kStreamType, kStream21);
    m_sent.Skip(m_world.Sent().size());
    m_seen = m_world.Sent().size();
  }
  ~Run() {
    m_module.reset();
    m_loader.reset();
    m_world.Close();
    m_fixture.Access(oxplatform::PhotoLibraryAccess::Authorized);
  }

  void Step(std::uint8_t op, const BCommand& command) {
    const bool started = m_module->GetRunState() == oxremotesupport::RunState_Started;
    bool changed = true;
    switch (op & 7) {
      case 0: {
        BCommand rs((op & 8) != 0 ? oxhelper::RSCmdRequestScreenshot : command.GetCommandType());
        for (const auto& entry : command.GetParams()) rs.AddParamByteArray(entry.first, command.GetParam(entry.first));
        rs.SetCommandClass(12);
        const auto shared = std::make_shared<BCommand>(rs);
        bool taken = false;
        m_world.OnStrand([&] { taken = m_module->ProcessCommand(shared, m_world.session); });
        // Only RS 48 is the module's.
        Check(taken == (rs.GetCommandType() == oxhelper::RSCmdRequestScreenshot));
        if (taken) ++m_requests;
        changed = false;
        break;
      }
      case 1: {
        const std::vector<std::uint8_t> png =
            oxtest::TwoColourPng(2 + ((op >> 3) & 7) * 3, 2 + command.GetCommandType() % 16);
        std::optional<std::string> exif;
        if (op & 0x40) exif = R"({"UserComment": "Screenshot"})";
        if (op & 0x80) exif = R"({"FNumber": 2.2})";
        Place(std::string(png.begin(), png.end()), exif);
        break;
      }
      case 2: {
        const oxhelper::ByteArrayTuple bytes = command.GetParam(1);
        Place(bytes.second ? std::string(reinterpret_cast<const char*>(bytes.second.get()), bytes.first) : std::string(),
              std::nullopt);
        break;
      }
      case 3: {
        static const oxplatform::PhotoLibraryAccess kAccess[] = {oxplatform::PhotoLibraryAccess::Authorized,
                                                                 oxplatform::PhotoLibraryAccess::Denied,
                                                                 oxplatform::PhotoLibraryAccess::Restricted};
        m_fixture.Access(kAccess[((op >> 3) & 3) % 3]);
        changed = false;
        break;
      }
      case 4: {
        const std::uint8_t state = (op >> 3) & 7;
        if (state == 7) {
          Remake();
        } else if (const std::uint32_t asked = AskedRunState(state); asked != 0) {
          m_world.OnStrand([&] { m_module->setRunState(asked, m_world.session); });
        }
        changed = false;
        break;
      }
      default:
        m_fixture.clock->AdvanceMicroseconds(((op >> 3) & 31) * kSecond);
        break;
    }
    if (changed) {
      if (const auto watcher = m_loader->AssetLibraryLoader()) watcher->receivedAssetChanges(oxplatform::Notification{});
    }
    m_world.Drain();
    CheckSent(started);
  }

 private:
  // The module made anew: the old one's request goes with it.
  void Remake() {
    m_module.reset();
    m_module = std::make_shared<CScreenshotModule_Server>(3, 0, m_world.manager, m_loader);
    m_world.OnStrand([this] {
      m_module->setRunState(oxremotesupport::RunState_Initialized, m_world.session);
      m_module->setRunState(oxremotesupport::RunState_Started, m_world.session);
    });
    m_requests = 0;
    m_answers = 0;
  }

  // A picture of the user's, dated a second ahead, its sidecar first.
  void Place(const std::string& png, const std::optional<std::string>& exif) {
    const std::string name = "IMG_" + std::to_string(++m_pictures);
    const fs::path folder = m_fixture.library->directory();
    oxtest::WriteFileBytes(folder / (name + ".json"), oxtest::Sidecar(m_fixture.clock->WallTimeMicroseconds() + kSecond, exif));
    oxtest::WriteFileBytes(folder / (name + ".png"), png);
  }

  void CheckSent(bool started) {
    const std::vector<oxtest::PipeSocket::SentRecord> sent = m_world.Sent();
    m_sent.Check(sent);
    for (; m_seen < sent.size(); ++m_seen) {
      const BCommand& answer = sent[m_seen].command;
      // Nothing from a module that was not running, nothing unasked.
      Check(started);
      Check(++m_answers <= m_requests);
      const auto result = answer.GetParamInt(1);
      Check(result.first);
      if (result.second == 2) {
        Check(!answer.HasParam(4));
        continue;
      }
      Check(result.second == 1);
      const oxhelper::ByteArrayTuple png = answer.GetParam(4);
      Check(png.first > 0 && png.second);
      oxplatform::PngCodec::Pixels pixels;
      std::string error;
      Check(oxplatform::PngCodec::Decode(png.second.get(), png.first, kMaxSide, pixels, error));
      Check(answer.GetParamInt(5).second == CScreenshotModule_Server::kImageFormat);
      Check(static_cast<std::uint32_t>(answer.GetParamInt(6).second) == pixels.width);
      Check(static_cast<std::uint32_t>(answer.GetParamInt(7).second) == pixels.height);
    }
  }

  Fixture& m_fixture;
  oxtest::RemoteSupportSessionWorld m_world;
  std::shared_ptr<oxremotesupport::CScreenshotLoaderiOS> m_loader;
  std::shared_ptr<CScreenshotModule_Server> m_module;
  SentModuleCommands m_sent{"ScreenshotModuleFuzz", {{oxhelper::RSCmdRequestScreenshotResponse, kStream21}}};
  std::size_t m_seen = 0;
  std::uint32_t m_requests = 0;
  std::uint32_t m_answers = 0;
  std::uint32_t m_pictures = 0;
};

}  // namespace
}  // namespace oxfuzz::screenshot_module_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(300, [&] {
    using namespace oxfuzz::screenshot_module_fuzz;
    Run run(TheFixture());
    oxfuzz::SelectedCommands steps(data, size, 32);
    while (const std::optional<oxfuzz::SelectedCommand> step = steps.Next()) run.Step(step->selector, *step->command);
  });
}
