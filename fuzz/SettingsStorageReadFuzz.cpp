// Reads an arbitrary preferences file through the settings storage, as the
// settings do at start-up: the domain reads the file, the storage moves flat
// path keys below their paths, the machine settings load every property (plain
// and encrypted) from it, and every key is then read as each kind of value.
// A file the reader refuses is moved aside with its bytes and never written
// over; a file it accepts keeps its keys.
#include "core/runtime/CException.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/StoragePlistIOS.h"
#include "fuzz/FuzzSupport.h"
#include "platform/AppHome.h"
#include "platform/Preferences.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace oxfuzz::settings_storage_read_fuzz {

namespace {

namespace fs = std::filesystem;

const bool kQuiet = oxfuzz::QuietLogging();

// The application home lies in a folder of its own (set on the first input, once
// every static of the program is initialised).
bool UseOwnHome() {
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  oxplatform::AppHome::SetRoot(base / ("ox-fuzz-settings-" + std::to_string(::getpid())));
  return true;
}

std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Empties the domain and its folder, so that each input starts from nothing.
void Reset(oxplatform::PreferencesDomain& domain) {
  std::lock_guard<std::recursive_mutex> lock(domain.Mutex());
  for (const std::string& key : domain.CopyKeyList()) domain.RemoveValue(key);
  std::error_code ec;
  fs::remove_all(oxplatform::AppHome::Preferences(), ec);
  (void)domain.Synchronize();
  fs::remove_all(oxplatform::AppHome::Preferences(), ec);
  fs::create_directories(oxplatform::AppHome::Preferences(), ec);
}

void ReadEveryKind(oxhelper::StoragePlistIOS& storage, const std::wstring& name) {
  (void)storage.HasValue(name);
  (void)storage.GetInt(name);
  (void)storage.GetInt64(name);
  (void)storage.GetDouble(name);
  (void)storage.GetString(name);
  (void)storage.GetByteArray(name);
  (void)storage.GetStringVector(name);
  (void)storage.GetIntVector(name);
  (void)storage.GetInt64Vector(name);
  (void)storage.GetBoolVector(name);
  (void)storage.GetByteArrayVector(name);
  // Both ciphers of every encrypted form.
  for (const std::uint32_t cipher : {0u, 0x100u}) {
    (void)storage.LoadEncryptedString(name, 0, 136 | cipher);
    (void)storage.LoadEncryptedByteArray(name, 0, 160 | cipher);
    (void)storage.LoadCryptedIntVector(name, 0, 194 | cipher);
    (void)storage.LoadCryptedStringVector(name, 0, 200 | cipher);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool home = UseOwnHome();
  (void)home;
  const fs::path file =
      oxplatform::AppHome::Preferences() / (oxhelper::StoragePlistIOS::DomainIdentifier() + ".plist");
  const auto domain = oxplatform::PreferencesDomain::ForFile(file);
  Reset(*domain);
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::ofstream(file, std::ios::binary) << input;
  const oxplatform::PreferencesParseResult parsed = oxplatform::ReadPreferencesPlist(data, size);

  auto storage = std::make_shared<oxhelper::StoragePlistIOS>();
  const std::vector<std::string> keys = domain->CopyKeyList();
  if (parsed.status == oxplatform::PreferencesParseResult::Status::Invalid) {
    // Moved aside as it was, nothing taken from it.
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(oxplatform::AppHome::Preferences())) {
      if (entry.path().filename().string().find(".corrupt-") != std::string::npos &&
          FileText(entry.path()) == input) {
        kept = true;
      }
    }
    if (!kept || !keys.empty()) std::abort();
  } else if (parsed.status == oxplatform::PreferencesParseResult::Status::Parsed) {
    // Every key the file held is there (a flat path key below its path).
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(parsed.dictionary.get(), &iter);
    while (iter) {
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(parsed.dictionary.get(), iter, &key, &value);
      if (!value) {
        std::free(key);
        break;
      }
      // A flat key that cannot move below its path stays as it is.
      if (!domain->HasKey(key) && !storage->HasValue(oxhelper::StringToWString(key))) std::abort();
      std::free(key);
    }
    std::free(iter);
  }

  oxnetwork::MachineSettings settings;
  settings.LoadFromStorage(storage, {});
  for (const std::string& key : domain->CopyKeyList()) {
    const std::wstring name = oxhelper::StringToWString(key);
    ReadEveryKind(*storage, name);
    ReadEveryKind(*storage, name + L"\\Below");
  }
  return 0;
}

}  // namespace oxfuzz::settings_storage_read_fuzz
