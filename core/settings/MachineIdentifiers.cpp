/*
 * Decides which device identifier each MID generation uses, by weighing the device's current
 * vendor identifier against values kept in the keychain. Generation 0 gives up its kept identifier
 * when the network interface's MAC address no longer matches a kept one. Generation 1 does so when
 * the identifier file names another device. The interface name is the state shared between calls
 * here, and a mutex guards it.
 */
#include "core/settings/MachineIdentifiers.h"

#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/PlatformHelpers.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/IdentifierFile.h"

#include <cstring>
#include <mutex>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace oxplatform;

namespace {

std::mutex g_interfaceMutex;
std::string g_interfaceName = MachineIdentifiers::kDefaultMACInterfaceName;

std::unique_ptr<KeychainEntry> MakeEntry(const char* account) {
  // The three entries share service and access group, so the account alone tells them apart.
  return std::make_unique<KeychainEntry>(KeychainDictionary{
      {kSecClass, kSecClassGenericPassword},
      {kSecAttrService, MachineIdentifiers::kService},
      {kSecAttrAccount, account},
      {kSecAttrAccessGroup, kApplicationKeychainAccessGroup},
      {kSecAttrAccessible, kSecAttrAccessibleWhenUnlocked},
  });
}

std::optional<std::wstring> ReadText(KeychainEntry& entry) {
  const auto data = entry.copyDataFromKeychain();
  if (!data) return std::nullopt;
  return oxhelper::StringToWString(*data);
}

// The hardware address of the interface, or the reason it could not be read.
struct MACLookup {
  std::optional<oxhelper::MACaddress> address;
  std::string error;
};

MACLookup LookUpMAC(const std::string& interfaceName) {
  MACLookup result;
  const unsigned index = ::if_nametoindex(interfaceName.c_str());
  char name[IF_NAMESIZE] = {};
  // Index 0 means there is no such interface. Turning the index back into a name gives the
  // system's own spelling, which fits the request below.
  if (index == 0 || ::if_indextoname(index, name) == nullptr) {
    result.error = "if_nametoindex failure";
    return result;
  }
  // The socket is just a handle for the ioctl; nothing is sent through it.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result.error = "sysctl mgmtInfoBase failure";
    return result;
  }
  ifreq request{};
  // The request starts zeroed and at most IFNAMSIZ - 1 characters are copied, so the name stays
  // terminated.
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  const int rc = ::ioctl(fd, SIOCGIFHWADDR, &request);
  ::close(fd);
  if (rc != 0) {
    result.error = "sysctl msgBuffer failure";
    return result;
  }
  oxhelper::MACaddress::Bytes bytes{};
  std::memcpy(bytes.data(), request.ifr_hwaddr.sa_data, bytes.size());
  result.address = oxhelper::MACaddress(bytes);
  return result;
}

}  // namespace

std::string MachineIdentifiers::MACInterfaceName() {
  std::lock_guard lock(g_interfaceMutex);
  return g_interfaceName;
}

void MachineIdentifiers::SetMACInterfaceName(const std::string& name) {
  std::lock_guard lock(g_interfaceMutex);
  g_interfaceName = name.empty() ? std::string(kDefaultMACInterfaceName) : name;
}

std::optional<std::wstring> MachineIdentifiers::macAddressFromSystem() {
  const MACLookup lookup = LookUpMAC(MACInterfaceName());
  if (!lookup.address) {
    OXLogging::sharedInstance()->logErrorWithFormat("Error retrieving Mac Address: %s", lookup.error.c_str());
    return std::nullopt;
  }
  return lookup.address->ToString(1, true);
}

std::unique_ptr<KeychainEntry> MachineIdentifiers::macKeychainEntry() { return MakeEntry(kMacAccount); }
std::unique_ptr<KeychainEntry> MachineIdentifiers::uuidKeychainEntry() { return MakeEntry(kUuidAccount); }
std::unique_ptr<KeychainEntry> MachineIdentifiers::uuidKeychainEntryV1() { return MakeEntry(kUuidAccountV1); }

std::optional<std::wstring> MachineIdentifiers::currentVendorIdentifier() {
  std::wstring identifier = oxhelper::GetVendorIdentifier();
  if (identifier.empty()) return std::nullopt;
  return identifier;
}

std::optional<std::wstring> MachineIdentifiers::savedIdentifierForV0() {
  const std::optional<std::wstring> keptMac = ReadText(*macKeychainEntry());
  const std::optional<std::wstring> systemMac = macAddressFromSystem();
  // A MAC address that cannot be read says nothing about a change.
  const bool macChanged = keptMac && systemMac && *keptMac != *systemMac;

  const std::unique_ptr<KeychainEntry> entry = uuidKeychainEntry();
  const std::optional<std::wstring> kept = ReadText(*entry);
  if (!macChanged && kept) return kept;

  OXLogging::sharedInstance()->logWithFormat("MachineIdentifiers: Use current UniqueID now");
  const std::optional<std::wstring> current = currentVendorIdentifier();
  // Without a current identifier the kept one is still returned, even after a MAC change, and the
  // result is none if there was no kept one either.
  if (!current) return kept;
  // The kept MAC address is not updated along with this, so while it differs from the interface's,
  // later calls come this way again.
  entry->writeStringToKeychain(*current);
  return current;
}

std::optional<std::wstring> MachineIdentifiers::savedIdentifierForV1() {
  const std::optional<std::wstring> current = currentVendorIdentifier();
  const std::unique_ptr<KeychainEntry> entry = uuidKeychainEntryV1();
  std::optional<std::wstring> stored = ReadText(*entry);
  if (!stored) {
    if (current) entry->writeStringToKeychain(*current);
    stored = current;
  }

  const std::filesystem::path path = IdentifierFile::DefaultPath();
  const IdentifierFile::ReadResult file = IdentifierFile::Read(path);
  // With no current identifier, a file that has one also compares as different; the tests of
  // current below keep that from replacing anything.
  const bool cloned = file.identifier && file.identifier != current;
  // This also overwrites the file of a copied installation. The next call then finds a matching
  // file, so the keychain has to be changed in this same call or the copy would go unnoticed
  // afterwards.
  if (!(file.identifier && file.identifier == current) && current) writeToFileAndSign(path, *current);

  // For example, keychain A, file A and device B give B, which replaces A in the keychain.
  // Keychain A, no readable file and device B give A: a missing file is no sign of a copy.
  if (cloned && current && current != stored) {
    OXLogging::sharedInstance()->logWithFormat("MachineIdentifiers: Cloned device detected, will use current Identifier");
    entry->writeStringToKeychain(*current);
    return current;
  }
  return stored;
}

void MachineIdentifiers::writeToFileAndSign(const std::filesystem::path& path, const std::wstring& identifier) {
  IdentifierFile::Write(path, identifier);
}

namespace oxhelper {

std::wstring GetSavedIdentifierForV0() { return MachineIdentifiers().savedIdentifierForV0().value_or(std::wstring()); }

std::wstring GetSavedIdentifierForV1() { return MachineIdentifiers().savedIdentifierForV1().value_or(std::wstring()); }

std::wstring GetCurrentVendorIdentifier() {
  return MachineIdentifiers().currentVendorIdentifier().value_or(std::wstring());
}

}  // namespace oxhelper
