// The chain from a keychain item to the login token: the bytes are the value
// of an account's login-token item, which the entry reads and unarchives. A
// token that comes out archives and reads back as the same token, and a valid
// one is written to the keychain and loaded again unchanged.
#include "core/runtime/StringConversion.h"
#include "core/settings/KeychainEntries.h"
#include "core/settings/LoginTokenKeychainEntry.h"
#include "fuzz/FuzzSupport.h"
#include "platform/AppHome.h"
#include "platform/Keychain.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace oxfuzz::login_token_keychain_fuzz {

namespace {

namespace fs = std::filesystem;

const bool kQuiet = oxfuzz::QuietLogging();

// The application home lies in a folder of its own (set on the first input, once
// every static of the program is initialised).
bool UseOwnHome() {
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  oxplatform::AppHome::SetRoot(base / ("ox-fuzz-token-" + std::to_string(::getpid())));
  return true;
}

constexpr wchar_t kAccount[] = L"fuzz@example.com";

bool Same(const BuddyLoginToken& a, const BuddyLoginToken& b) {
  return a.loginToken == b.loginToken && a.loginSecret == b.loginSecret && a.loginID == b.loginID;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool home = UseOwnHome();
  (void)home;
  const oxplatform::KeychainDictionary query = MakeGenericPasswordQuery(
      oxhelper::WStringToString(kAccount), LoginTokenKeychainEntry::kService, true);
  oxplatform::SecItemDelete(query);
  oxplatform::KeychainDictionary item = query;
  item[oxplatform::kSecValueData] = std::string(reinterpret_cast<const char*>(data), size);
  if (oxplatform::SecItemAdd(item) != oxplatform::errSecSuccess) return 0;

  LoginTokenKeychainEntry entry(kAccount);
  const auto token = entry.loadLoginToken();
  if (!token) {
    if (entry.isValid()) std::abort();
    return 0;
  }
  const oxplatform::PlistPtr coded = token->encodeWithCoder();
  const auto decoded = BuddyLoginToken::initWithCoder(static_cast<plist_t>(coded.get()));
  if (!decoded || !Same(*decoded, *token)) std::abort();
  const auto unarchived = KeyedUnarchiveObject(KeyedArchiveObject(static_cast<plist_t>(coded.get())));
  const auto fromArchive = BuddyLoginToken::initWithCoder(static_cast<plist_t>(unarchived.get()));
  if (!fromArchive || !Same(*fromArchive, *token)) std::abort();

  if (token->isValid()) {
    LoginTokenKeychainEntry again(kAccount);
    if (!again.addLoginToken(token)) std::abort();
    const auto reloaded = LoginTokenKeychainEntry(kAccount).loadLoginToken();
    if (!reloaded || !Same(*reloaded, *token)) std::abort();
  }
  oxplatform::SecItemDelete(query);
  return 0;
}

}  // namespace oxfuzz::login_token_keychain_fuzz
