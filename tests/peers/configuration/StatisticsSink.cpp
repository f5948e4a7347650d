/*
 * Records the batches of statistics events that a client sends and acknowledges them, so that a
 * test can look at what was reported. Handle() parses a command, turns its events into keys
 * through EventKey() and decodes the message of session events with ReadSessionStatistics(). That
 * decoder walks the bytes field by field and looks up names and value kinds in a table indexed by
 * field number. The finished batch goes into a bounded list under a mutex, and Batches() copies
 * that list out. Line(), SessionLines() and FigureOf() work on the values they are given and take
 * no lock.
 */
#include "tests/peers/configuration/StatisticsSink.h"

#include <iterator>
#include <map>
#include <utility>

#include "tests/peers/configuration/ConfigurationService.h"

namespace oxtest::peers {

namespace {

constexpr std::uint8_t kStatisticsClass = 35;
constexpr std::uint8_t kBatchType = 1;
constexpr std::uint8_t kEventType = 2;
// Handle() drops the oldest batch once this many are stored, which bounds the memory of a long
// run.
constexpr std::size_t kKeptBatches = 1000;

// How the schema reads a field's value.
enum class FieldKind { kUnsigned, kSigned, kBool, kEnum, kText, kMessage };
// The kind decides how a varint or a length-delimited value is printed. Words of 64 and 32 bits
// come out as unsigned decimals whatever the kind.
struct SchemaField {
  const char* name;
  FieldKind kind;
};
constexpr FieldKind kUnsigned = FieldKind::kUnsigned;
constexpr FieldKind kSigned = FieldKind::kSigned;
constexpr FieldKind kBool = FieldKind::kBool;
constexpr FieldKind kEnum = FieldKind::kEnum;
constexpr FieldKind kText = FieldKind::kText;
constexpr FieldKind kMessage = FieldKind::kMessage;

// The session statistics' fields: field n at index n - 1.
constexpr SchemaField kSessionStatisticsFields[] = {
    {"ActionID", kUnsigned},
    {"WendrakeID", kUnsigned},
    {"VersionMajor", kUnsigned},
    {"VersionMinor", kUnsigned},
    {"VersionBuild", kUnsigned},
    {"Module", kEnum},
    {"LicenseType", kUnsigned},
    {"OXLanguage", kText},
    {"WindowsLanguage", kText},
    {"WindowsCountry", kText},
    {"WindowsVersion", kEnum},
    {"UserIsAdministrator", kBool},
    {"NumberOfMonitors", kUnsigned},
    {"VPNInstalled", kBool},
    {"ListenOnPort80", kBool},
    {"ListenOnPort5938", kBool},
    {"ProxySettings", kEnum},
    {"BuddyListLoggedIn", kBool},
    {"BuddyListAutologin", kBool},
    {"AutoStartAsService", kBool},
    {"MimimizeToTray", kBool},
    {"PermanentPassword", kBool},
    {"PasswordStrength", kEnum},
    {"OptionsOnlyAdmin", kBool},
    {"BuddyChatUsed", kBool},
    {"BlacklistUsed", kBool},
    {"WhitelistUsed", kBool},
    {"QuickButtonDisabled", kBool},
    {"AccessControlOutgoing", kEnum},
    {"AccessControlIncoming", kEnum},
    {"DisplayNameUsed", kBool},
    {"AliasesForIDs", kBool},
    {"SessionType", kEnum},
    {"ConnectionType", kEnum},
    {"TimeoutSecs", kSigned},
    {"ConnectionDuration", kUnsigned},
    {"ConnectionSmartAccess", kBool},
    {"ConnectionQuickButton", kBool},
    {"VPNUsed", kBool},
    {"SessionRecorded", kBool},
    {"SessionChatUsed", kBool},
    {"WhiteboardUsed", kBool},
    {"CtrlAltDelUsed", kBool},
    {"RemoteSystemInfoUsed", kBool},
    {"RemoteResolutionChanged", kBool},
    {"RemoteRebootUsed", kBool},
    {"RemoteLogoffUsed", kBool},
    {"RemoteUpdateUsed", kBool},
    {"RemoteSafeRebootUsed", kBool},
    {"DirectionWasChanged", kBool},
    {"FiletransferUsed", kBool},
    {"PresentationPaused", kBool},
    {"ConcurrentRCSessions", kUnsigned},
    {"ConcurrentPRSessions", kUnsigned},
    {"IsWebConnector", kBool},
    {"SingleWindowSelected", kBool},
    {"WindowsAuthUsed", kBool},
    {"QualityMode", kEnum},
    {"ClientScaling", kEnum},
    {"AmazonDemo", kBool},
    {"EnableInputInPres", kBool},
    {"DesktopNotAvailable", kBool},
    {"ConnectDeniedInvisible", kBool},
    {"ConnectDeniedWrongVersion", kBool},
    {"VoipSent", kBool},
    {"VideoSent", kBool},
    {"TelConPinRequest", kBool},
    {"AppSelSetInOptions", kBool},
    {"AppSelUsedInSession", kBool},
    {"ServerControlShown", kBool},
    {"VideoCamIsPresent", kBool},
    {"SpeakersPresent", kBool},
    {"MicrophonePresent", kBool},
    {"MultiUserSupport", kBool},
    {"ListenOnPort443", kBool},
    {"ReconnectsPerformed", kUnsigned},
    {"EndSessionReason", kEnum},
    {"SessionGracefullyClosed", kBool},
    {"LockWorkStation", kBool},
    {"ListenPort80Deactivated", kBool},
    {"DragNDropFiletransfer", kBool},
    {"AddPartnerButtonUsed", kBool},
    {"KAConnectionMode", kEnum},
    {"ZNPWithAccount", kBool},
    {"ZNPWithDisclamer", kBool},
    {"BlackWhitelistAccounts", kBool},
    {"MonitorDriverInstalled", kBool},
    {"OptionsPasswordSafe", kBool},
    {"ProxyFoundInPAC", kBool},
    {"ChatToMachineDisabled", kBool},
    {"ChatToMachineUsed", kBool},
    {"RemoteRebootReconnect", kBool},
    {"RemoteAccessWizardUsed", kBool},
    {"RemoteAccessWizardAccountCreated", kBool},
    {"RemoteAccessWizardAccountCreatedVia", kEnum},
    {"RemoteAccessWizardAddedComputerToAccount", kBool},
    {"PreferredConnectionMode", kEnum},
    {"UseOldPresentationMode", kBool},
    {"UDPLocalNAT", kUnsigned},
    {"UDPRemoteNAT", kUnsigned},
    {"UDPPingVersion", kUnsigned},
    {"UDPExternalPort", kUnsigned},
    {"LocalScreenWidth", kUnsigned},
    {"LocalScreenHeight", kUnsigned},
    {"AndroidModel", kText},
    {"UseUDP", kBool},
    {"UDPoverLAN", kBool},
    {"BandWidth", kSigned},
    {"Latency", kSigned},
    {"Platform", kText},
    {"RDPSession", kBool},
    {"OSType", kEnum},
    {"UDPHeartbeatLost", kBool},
    {"PassiveConnectionType", kEnum},
    {"PresAutostart", kBool},
    {"MaxUDPPunches", kUnsigned},
    {"ScamBlockerResult", kEnum},
    {"SendFileNumberOfFiles", kUnsigned},
    {"ClientTabsEnabled", kBool},
    {"SdkSupportedAppIdentifier", kText},
    {"SdkToken", kText},
    {"SupporterAccountId", kUnsigned},
    {"SdkVendorIdentifier", kText},
    {"UdpReestablishmentAttempts", kSigned},
    {"UdpToRouterStatus", kEnum},
    {"RouterActiveDuration", kUnsigned},
    {"UdpActiveDuration", kUnsigned},
    {"UdpToRouterActiveDuration", kUnsigned},
    {"CoreData", kMessage},
};

// Encoding's wire types.
constexpr std::uint32_t kVarint = 0;
// The low three bits of a field's tag hold the wire type. Values without a constant here (3, 4, 6
// and 7) make ReadSessionStatistics() stop with "unreadable".
constexpr std::uint32_t kWord64 = 1;
constexpr std::uint32_t kLengthDelimited = 2;
constexpr std::uint32_t kWord32 = 5;

// Reads seven bits per byte, lowest group first, until a byte without the top bit: AC 02 gives
// 0x2C + (2 << 7) = 300. On failure the position may already have moved, so a caller that reports
// an offset must save it beforehand.
bool ReadVarint(const WireBytesT& bytes, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (at >= bytes.size()) return false;
    const std::uint8_t byte = bytes[at++];
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  // Ten bytes (shifts 0 to 63) were read and the last one still announced another, which is more
  // than 64 bits can need.
  return false;
}

// Reads a little-endian word of the given size, at most 8 bytes. The position must not lie past
// the end, or the unsigned subtraction would wrap and let the check pass. On failure the position
// stays where it was.
bool ReadWord(const WireBytesT& bytes, std::size_t& at, std::size_t size, std::uint64_t& value) {
  if (bytes.size() - at < size) return false;
  value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
  at += size;
  return true;
}

// The caller must have checked that the range lies inside the bytes. Quotes and backslashes are
// escaped and bytes outside printable ASCII become \x and two hex digits (a line feed is \x0a), so
// a text cannot break the printed line.
std::string QuotedText(const WireBytesT& bytes, std::size_t from, std::size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string text = "\"";
  for (std::size_t i = from; i < from + size; ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    }
  }
  return text + "\"";
}

std::string VarintText(std::uint64_t value, FieldKind kind) {
  switch (kind) {
    case FieldKind::kBool:
      // A bool field that holds something other than 0 or 1 shows its number, so that the odd
      // value stays visible.
      return value == 0 ? "false" : value == 1 ? "true" : std::to_string(value);
    case FieldKind::kSigned:
    case FieldKind::kEnum:
      // Negative numbers are read as 64-bit two's complement: a varint with all 64 bits set prints
      // as -1.
      return std::to_string(static_cast<std::int64_t>(value));
    default:
      return std::to_string(value);
  }
}


// An entry has the same layout as a list, length-prefixed items one after the other, so ReadList()
// splits it too. Anything but exactly two items, key and value, is no entry.
std::optional<std::pair<std::string, std::string>> ReadEntry(const WireBytesT& entry) {
  const std::optional<std::vector<WireBytesT>> parts = ConfigurationService::ReadList(entry);
  if (!parts || parts->size() != 2) return std::nullopt;
  return std::make_pair(std::string((*parts)[0].begin(), (*parts)[0].end()),
                        std::string((*parts)[1].begin(), (*parts)[1].end()));
}

}  // namespace

std::string StatisticsSink::EventKey(const WireBytesT& headerList) {
  const std::optional<std::vector<WireBytesT>> entries = ConfigurationService::ReadList(headerList);
  if (!entries) return {};
  std::map<std::string, std::string> header;
  for (const WireBytesT& bytes : *entries) {
    // An entry that does not read is skipped and the others still count. insert() keeps the first
    // value when a key occurs twice.
    if (const auto entry = ReadEntry(bytes)) header.insert(*entry);
  }
  // A code absent from the headers gives an empty part through operator[], so a readable list with
  // none of the four codes yields "///". The empty string is returned when the list itself does
  // not read.
  return header["N"] + "/" + header["L"] + "/" + header["G"] + "/" + header["E"];
}

std::optional<WireBytesT> StatisticsSink::Handle(std::uint32_t sender, const WireBytesT& command) {
  Batch batch;
  batch.sender = sender;
  const std::optional<WireBCommand> parsed = WireBCommand::Parse(command);
  // A command that does not parse, or has another class or type, skips the decoding but is still
  // stored and answered below.
  if (parsed && parsed->Class() == kStatisticsClass && parsed->type == kBatchType) {
    const auto list = parsed->params.find(0);
    const std::optional<std::vector<WireBytesT>> events =
        list == parsed->params.end() ? std::nullopt : ConfigurationService::ReadList(list->second);
    for (const WireBytesT& bytes : events.value_or(std::vector<WireBytesT>())) {
      const std::optional<WireBCommand> event = WireBCommand::Parse(bytes);
      // Events are told by their type; one that does not parse is left out and adds no key.
      if (!event || event->type != kEventType) continue;
      const auto header = event->params.find(1);
      // An event without a header list still adds an empty key, so the number of keys equals the
      // number of events read.
      batch.events.push_back(header == event->params.end() ? std::string() : EventKey(header->second));
      if (batch.events.back() == kSessionStatisticsKey) {
        const auto message = event->params.find(2);
        // A session event without a message adds empty figures, which keeps one entry in sessions
        // for each session event.
        batch.sessions.push_back(ReadSessionStatistics(message == event->params.end() ? WireBytesT() : message->second));
      }
    }
  }
  {
    // The batch was decoded before the lock is taken, so the mutex is held just for the change to
    // the list.
    std::lock_guard lock(m_mutex);
    if (m_batches.size() >= kKeptBatches) m_batches.erase(m_batches.begin());
    m_batches.push_back(batch);
  }
  return WireBCommand(kBatchType + 1, kStatisticsClass).Serialize();
}

std::vector<StatisticsSink::Batch> StatisticsSink::Batches() const {
  // The copy is made under the lock, so the caller's list does not change while later batches
  // arrive.
  std::lock_guard lock(m_mutex);
  return m_batches;
}

std::string StatisticsSink::Line(const Batch& batch) {
  std::string events;
  for (const std::string& event : batch.events) events += (events.empty() ? "" : " ") + event;
  return "statistics: batch of " + std::to_string(batch.events.size()) + " events from " +
         std::to_string(batch.sender) + ": " + events;
}

// Each turn reads a tag, then the value its wire type calls for. Figures follow the order of the
// bytes, and a repeated field gives a figure for each occurrence.
StatisticsSink::Figures StatisticsSink::ReadSessionStatistics(const WireBytesT& message) {
  Figures figures;
  std::size_t at = 0;
  while (at < message.size()) {
    // Kept from before the tag, so "unreadable" names the start of the broken field and not the
    // place where its reading gave up.
    const std::size_t start = at;
    std::uint64_t tag = 0;
    const auto unreadable = [&figures, start] { figures.push_back({"unreadable", "at byte " + std::to_string(start)}); };
    // The tag is the field number times 8 plus the wire type: 0x0A is field 1, length-delimited.
    // Number 0 must be refused here because the table is indexed with number - 1; the upper bound
    // is 2^29 - 1.
    if (!ReadVarint(message, at, tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1FFFFFFF) {
      unreadable();
      break;
    }
    const std::uint64_t number = tag >> 3;
    const std::uint32_t wireType = static_cast<std::uint32_t>(tag & 7);
    const bool named = number <= std::size(kSessionStatisticsFields);
    // Fields past the end of the table count as unsigned, so their length-delimited values show a
    // size and not text.
    const FieldKind kind = named ? kSessionStatisticsFields[number - 1].kind : FieldKind::kUnsigned;
    Figure figure{named ? kSessionStatisticsFields[number - 1].name : "field " + std::to_string(number), {}};
    std::uint64_t value = 0;
    // The wire type is tested first in each branch, so one reader at most moves the position. If
    // that reader fails, the remaining tests fail on the wire type and the last branch ends the
    // loop.
    if (wireType == kVarint && ReadVarint(message, at, value)) {
      figure.value = VarintText(value, kind);
    } else if (wireType == kWord64 && ReadWord(message, at, 8, value)) {
      figure.value = std::to_string(value);
    } else if (wireType == kWord32 && ReadWord(message, at, 4, value)) {
      figure.value = std::to_string(value);
    } else if (wireType == kLengthDelimited && ReadVarint(message, at, value) && value <= message.size() - at) {
      const std::size_t size = static_cast<std::size_t>(value);
      figure.value = kind == FieldKind::kText ? QuotedText(message, at, size) : "(" + std::to_string(size) + " bytes)";
      at += size;
    } else {
      unreadable();
      break;
    }
    figures.push_back(std::move(figure));
  }
  return figures;
}

// With a repeated field, the first figure of that name wins.
std::optional<std::string> StatisticsSink::FigureOf(const Figures& figures, const std::string& name) {
  for (const Figure& figure : figures) {
    if (figure.name == name) return figure.value;
  }
  return std::nullopt;
}

std::vector<std::string> StatisticsSink::SessionLines(const Batch& batch) {
  std::vector<std::string> lines;
  for (const Figures& figures : batch.sessions) {
    std::string line = "statistics: session of " + std::to_string(batch.sender) + ":";
    for (const Figure& figure : figures) line += " " + figure.name + "=" + figure.value;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace oxtest::peers
