/*
 * Turns a partner's session code into a connection request for the device that holds it. Table
 * plugs Grant into the master as a callback; Grant reads the code, finds the device through
 * HolderOf, makes a fresh salt and password verifier, and passes the request to the configuration
 * service. No code is stored here: each lookup replays the registrations that service recorded, so
 * it must outlive this object.
 */
#include "lab/LabInstantSupport.h"

#include <array>
#include <map>
#include <random>
#include <string_view>
#include <utility>

#include "app/DeviceIdText.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/SRP.h"
#include "tests/peers/wire/WireBCommand.h"
#include "tests/peers/wire/WireSessionCode.h"

namespace oxlab {

namespace {

using oxtest::peers::ConfigurationService;
using oxtest::peers::MasterPeer;
using oxtest::peers::WireBCommand;
using oxtest::peers::WireBytesT;

constexpr char kUnknownCode[] = "SessionCodeUnknown";
constexpr std::size_t kSaltBytes = 8;

WireBytesT Bytes(const oxhelper::CByteArrayWrapper& bytes) {
  const std::string_view view = oxhelper::ByteArrayView(oxhelper::ByteArrayTuple(bytes));
  return WireBytesT(view.begin(), view.end());
}

// Widens char by char, which is right for ASCII only: other UTF-8 text would not be converted.
std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

LabInstantSupport::LabInstantSupport(ConfigurationService& configuration, std::string password, Line line)
    : configuration_(configuration), password_(std::move(password)), line_(std::move(line)) {}

MasterPeer::InstantSupport LabInstantSupport::Table(const std::string& router) {
  MasterPeer::InstantSupport table;
  table.router = router;
  table.noRouteReason = kUnknownCode;
  table.routeValue = 7;
  // The callback holds a bare this, so the master's table must be replaced before this object
  // ends.
  table.grant = [this](const MasterPeer::InstantSupportGrant& grant) { return Grant(grant); };
  return table;
}

std::optional<std::uint32_t> LabInstantSupport::HolderOf(std::int32_t code) const {
  // Each device's newest code: a registration replaces its earlier one, an
  // unregistration withdraws it.
  std::map<std::uint32_t, std::int32_t> held;
  std::optional<std::uint32_t> holder;
  // Relies on registrations coming oldest first. If device 5 registers 100 and then 200, held ends
  // as {5: 200} and code 100 has no holder; a type 3 after that leaves 5 with none.
  for (const ConfigurationService::Registration& registration : configuration_.Registrations()) {
    if (registration.providerType != ConfigurationService::kInstantSupportProvider) continue;
    if (registration.type == 1 && registration.code) {
      held[registration.sender] = *registration.code;
    } else if (registration.type == 3) {
      held.erase(registration.sender);
    }
  }
  // When several devices hold the code the highest ID wins, as the map runs in ascending order: 5
  // and 9 both holding 100 gives 9.
  for (const auto& [device, heldCode] : held) {
    if (heldCode == code) holder = device;
  }
  return holder;
}

bool LabInstantSupport::Grant(const MasterPeer::InstantSupportGrant& grant) {
  const std::optional<std::int32_t> code = oxtest::peers::ReadWireSessionCode(grant.sessionCode);
  const std::optional<std::uint32_t> device = code ? HolderOf(*code) : std::nullopt;
  if (!device) {
    // The requester's text is printed only as the number it reads as.
    line_((code ? "instant-support code " + std::to_string(*code) : std::string("a text that is no session code")) +
          " asked for by " + std::to_string(grant.requester) + ": no device holds it");
    return false;
  }
  // A new random salt per grant keeps equal passwords from giving equal verifiers.
  std::array<std::uint8_t, kSaltBytes> saltBytes{};
  std::random_device random;
  for (std::uint8_t& byte : saltBytes) byte = static_cast<std::uint8_t>(random());
  const oxhelper::CByteArrayWrapper salt(saltBytes.data(), saltBytes.size());
  // As the partner turns its --password into the login's text.
  const std::wstring password = oxhelper::StringToWString(password_);
  // Identifier and salt both go into the verifier, so the partner's login must use the same code
  // text and password; the password itself is not put in the request.
  const oxhelper::CByteArrayWrapper verifier = oxencrypt::SRP::CreatePasswordVerifier(
      salt, oxtest::peers::WireSessionCodeIdentifier(*code), password);

  WireBCommand meta(1, 0);
  meta.params.erase(WireBCommand::kClassParam);
  meta.params[221] = Bytes(verifier);
  meta.params[222] = Bytes(salt);
  meta.SetText(204, Utf16(oxapplication::FormatDeviceId(grant.requester)));
  ConfigurationService::InstantSupportConnection request;
  request.code = *code;
  request.routeValue = static_cast<std::uint32_t>(grant.routeValue);
  request.router = Utf16(grant.router);
  request.dnsName = Utf16(grant.dnsName);
  request.metaData = meta;
  configuration_.SendConnectionRequest(*device, request);
  line_("instant-support code " + std::to_string(*code) + " of " + std::to_string(*device) +
        ": connection request sent");
  return true;
}

}  // namespace oxlab
