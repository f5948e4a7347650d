#pragma once
// The device identifiers behind the machine identifiers: the current vendor
// identifier (asked each time), the identifiers adopted for generations 0 and 1
// (kept in the keychain so that they survive reinstallation), a MAC address
// kept by earlier installations (read, never written) and the signed
// identifier file that reveals a copied installation. A new object may be made
// for every call; it holds no state. Any thread.

#include "core/settings/KeychainEntry.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class MachineIdentifiers {
 public:
  static constexpr char kService[] = "ox_uuid_service";
  static constexpr char kMacAccount[] = "ox_mac_account";
  static constexpr char kUuidAccount[] = "ox_uuid_account";
  static constexpr char kUuidAccountV1[] = "ox_uuid_accountv1";
  static constexpr char kDefaultMACInterfaceName[] = "en0";

  // The network interface whose MAC address is compared with the kept one.
  static std::string MACInterfaceName();
  // An empty name returns to the default.
  static void SetMACInterfaceName(const std::string& name);

  // The MAC address of the interface as six upper-case hexadecimal bytes joined
  // by ":". None when it cannot be read; the reason ("if_nametoindex failure",
  // ...) is logged as "Error retrieving Mac Address: <reason>".
  std::optional<std::wstring> macAddressFromSystem();

  std::unique_ptr<KeychainEntry> macKeychainEntry();
  std::unique_ptr<KeychainEntry> uuidKeychainEntry();
  std::unique_ptr<KeychainEntry> uuidKeychainEntryV1();

  // The device's vendor identifier; none when the device gives none.
  std::optional<std::wstring> currentVendorIdentifier();
  // The identifier of generation 0: the kept one, unless there is none or the
  // kept MAC address differs from the interface's; then the current vendor
  // identifier, which is kept from then on. A MAC address that cannot be read
  // counts as unchanged.
  std::optional<std::wstring> savedIdentifierForV0();
  // The identifier of generation 1: the kept one (the current vendor identifier
  // is kept when there is none), unless the signed file shows a copied
  // installation; then the current vendor identifier. Rewrites the signed file
  // for the current vendor identifier unless it is already valid for it.
  std::optional<std::wstring> savedIdentifierForV1();

  // Writes the signed identifier file; failures are ignored.
  void writeToFileAndSign(const std::filesystem::path& path, const std::wstring& identifier);
};

namespace oxhelper {

// Each asks a new MachineIdentifiers; empty when it gives nothing.
std::wstring GetSavedIdentifierForV0();
std::wstring GetSavedIdentifierForV1();
std::wstring GetCurrentVendorIdentifier();

}  // namespace oxhelper
