// Applies an arbitrary settings-change command from a peer process to fresh
// machine settings, as the command channel does. The first two bytes (little
// endian) pick a property in name order (past the last one the command's own
// name stays), the rest is the command's wire form. Whatever the peer sends, the property keeps a value
// of its own type, and one it may not change stays as it was.
#include "core/commands/BCommand.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/MachineSettings.h"
#include "fuzz/FuzzSupport.h"
#include "platform/AppHome.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace oxfuzz::machine_settings_received_set_property_fuzz {

namespace {

namespace fs = std::filesystem;

const bool kQuiet = oxfuzz::QuietLogging();

// The application home lies in a folder of its own (set on the first input, once
// every static of the program is initialised).
bool UseOwnHome() {
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  oxplatform::AppHome::SetRoot(base / ("ox-fuzz-machine-" + std::to_string(::getpid())));
  return true;
}

const std::vector<std::wstring>& PropertyNames() {
  static const std::vector<std::wstring> names = [] {
    std::vector<std::wstring> all;
    oxnetwork::MachineSettings settings;
    settings.VisitProperties(
        [&](const std::wstring& name, const oxhelper::PropertyFlags&, const SettingsValue&) { all.push_back(name); },
        false);
    return all;
  }();
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool home = UseOwnHome();
  (void)home;
  if (size < 2) return 0;
  oxhelper::BCommand command;
  if (command.TryDeserialize(data + 2, size - 2) == 0) return 0;
  const std::vector<std::wstring>& names = PropertyNames();
  const std::size_t pick = data[0] | (static_cast<std::size_t>(data[1]) << 8);
  if (pick < names.size()) {
    command.RemoveParam(1);
    command.AddParamString(1, names[pick]);
  }

  oxnetwork::MachineSettings settings;
  const std::wstring name = command.GetParamString(1).second;
  const bool known = !name.empty() && settings.HasProperty(name);
  const SettingsValue before = known ? settings.GetValue(name) : SettingsValue{};
  settings.ReceivedSetProperty(command);
  if (!known) {
    if (!name.empty() && settings.HasProperty(name)) std::abort();  // a peer adds no property
    return 0;
  }

  const oxhelper::PropertyFlags flags = settings.GetPropertyFlagsRecord(name);
  const SettingsValue after = settings.GetValue(name);
  if (oxhelper::IsDefined(after) && oxhelper::SettingsValueTypeFlags(after) != (flags.typeCode & 0x7Fu)) std::abort();
  if ((!(flags.flags & oxhelper::PropertyFlagBits::kSynchronized) ||
       (flags.flags & oxhelper::PropertyFlagBits::kNotChangeableByOthers)) &&
      !oxhelper::SettingsValueEquals(before, after)) {
    std::abort();
  }
  return 0;
}

}  // namespace oxfuzz::machine_settings_received_set_property_fuzz
