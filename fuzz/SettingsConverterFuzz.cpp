// Policy values from central management: a policy name (UTF-8) and a typed
// value go through a converter's name map and a settings object's converter
// chain, and the entries are applied as a caller applies them. Also property
// changes received over the command channel (a command's wire form) applied
// with ReceivedSetProperty. Nothing may read out of bounds or throw anything
// but the refusal of a value of the wrong type.
//
// Input: byte 0 selects the path (even: policy, odd: received command); for a
// policy, byte 1 the value's kind, byte 2 the length of the name, then the name,
// then the value's bytes.
#include "core/commands/BCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/Settings.h"
#include "core/settings/SettingsConverterBase.h"
#include "core/settings/SettingsDomainPersistent.h"
#include "fuzz/FuzzSupport.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace oxfuzz::settings_converter_fuzz {

namespace {

class FuzzSettings : public oxhelper::Settings {
 public:
  FuzzSettings() : Settings({2, 0}, {}, 0) {
    AddProperty(L"Count", std::int32_t{0}, 0x2, 2);
    AddProperty(L"Name", std::wstring(), 0x2, 8);
    AddProperty(L"Ids", std::vector<std::int32_t>{}, 0x2, 66);
    AddProperty(L"Secret", oxhelper::ByteArrayTuple(0, nullptr), 0x2, 288);
  }
};

template <typename T>
std::vector<T> Elements(const std::string& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

SettingsValue MakeValue(std::uint8_t kind, const std::string& bytes) {
  switch (kind % 8) {
    case 0: return SettingsValue{};
    case 1: {
      std::int32_t v = 0;
      std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof v));
      return v;
    }
    case 2: return oxhelper::Utf16LEBytesToWString(bytes);
    case 3: return !bytes.empty() && bytes[0] != 0;
    case 4: return oxhelper::MakeByteArrayTuple(bytes);
    case 5: return Elements<std::int32_t>(bytes);
    case 6: return Elements<std::int64_t>(bytes);
    default: {
      std::vector<std::wstring> list;
      for (char c : bytes) list.emplace_back(1, static_cast<wchar_t>(static_cast<unsigned char>(c)));
      return list;
    }
  }
}

void FuzzPolicy(FuzzSettings& settings, const std::string& input) {
  if (input.size() < 3) return;
  const std::uint8_t kind = static_cast<std::uint8_t>(input[1]);
  const std::size_t nameLength = std::min<std::size_t>(static_cast<std::uint8_t>(input[2]), input.size() - 3);
  const std::string name = input.substr(3, nameLength);
  const SettingsValue value = MakeValue(kind, input.substr(3 + nameLength));

  oxhelper::SettingsConverterBase converter;
  converter.AddMapping(name, L"Count");
  converter.AddMapping("EnableLogging", L"Name");
  const std::wstring wideName = oxhelper::Utf82WString(name, true);
  for (const auto& entry : converter.Convert(wideName, value, kind & 0x80)) {
    Check(entry.propertyName == L"Count" || entry.propertyName == L"Name");
    Check(oxhelper::SettingsValueEquals(entry.value, value));
  }

  for (const auto& entry : settings.Convert(wideName, value, kind & 0x80)) {
    try {
      settings.SetProperty(entry.propertyName, entry.value, true, oxhelper::ChangedByLogic);
    } catch (const oxhelper::SettingsValueTypeError&) {
    }
  }
  for (const wchar_t* key : {L"Count", L"Name", L"Ids", L"Secret"}) {
    try {
      settings.SetProperty(key, value, false, oxhelper::ChangedByLogic);
    } catch (const oxhelper::SettingsValueTypeError&) {
    }
  }
}

void FuzzReceived(FuzzSettings& settings, const std::string& input) {
  oxhelper::BCommand command;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
  if (command.TryDeserialize(bytes + 1, input.size() - 1) == 0) return;
  try {
    command.Deserialize(bytes + 1, input.size() - 1);
  } catch (const oxhelper::CException&) {
    return;
  }
  settings.ReceivedSetProperty(command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = oxfuzz::QuietLogging(1000);
  (void)quiet;
  if (size == 0) return 0;
  // A fresh object each time, so that one input's values do not hide another's paths.
  FuzzSettings settings;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if ((data[0] & 1) == 0) {
    FuzzPolicy(settings, input);
  } else {
    FuzzReceived(settings, input);
  }
  return 0;
}

}  // namespace oxfuzz::settings_converter_fuzz
