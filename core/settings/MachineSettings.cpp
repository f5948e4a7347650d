/*
 * Holds the machine-wide settings, loads them at start and passes changes between the processes
 * joined by the inter-process hub. The constructor registers properties and connects handlers;
 * Initialize then loads the stored values, takes over what an installer left, records the version
 * and makes sure the private keys load. A local change runs through SetProperty, which stores it
 * and sends it on if the property is synchronised. A peer's change arrives in ReceivedSetProperty,
 * which takes it only if the peer started from the value held here. Property locks are released
 * before a value is written or sent, since those steps lock again.
 */
#include "core/settings/MachineSettings.h"

#include <boost/format.hpp>
#include <boost/uuid/uuid.hpp>

#include <cryptopp/cryptlib.h>

#include <array>
#include <shared_mutex>
#include <stdexcept>
#include <utility>
#include <variant>

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/MasterHostTable.h"
#include "core/runtime/ProductVersion.h"
#include "core/runtime/Uuid.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/SettingsStorageFactory.h"
#include "core/settings/StorageInterface.h"
#include "encryption/crypto/CEncryption.h"
#include "encryption/crypto/CSRPPasswordHelper.h"

namespace oxnetwork {
namespace {

namespace MK = MachineSettingsKeys;
namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;
using oxhelper::PropertyTypeCode::kBool;
using oxhelper::PropertyTypeCode::kByteArray;
using oxhelper::PropertyTypeCode::kEncryptedLegacy;
using oxhelper::PropertyTypeCode::kEncryptedNamed;
using oxhelper::PropertyTypeCode::kInt;
using oxhelper::PropertyTypeCode::kString;
using oxhelper::PropertyTypeCode::kVector;

// The settings-change command of the command channel.
constexpr std::uint8_t kControlCommandClass = 1;
constexpr std::uint8_t kSettingsChangeCommandType = 3;
// MakeSettingsChangeCommand writes and ReceivedSetProperty reads under these numbers, so both
// sides of the channel must agree on them. Each value travels with a descriptor parameter of its
// own.
constexpr std::uint8_t kParamName = 1;
constexpr std::uint8_t kParamValue = 2;
constexpr std::uint8_t kParamPreviousValue = 4;
constexpr std::uint8_t kParamValueDescriptor = 5;
constexpr std::uint8_t kParamPreviousValueDescriptor = 6;
constexpr std::int32_t kAllSessions = -1;

// A function-local static is built on first use, and safely so with several threads, so the global
// settings can be reached even while other static objects are being initialised.
std::mutex& GlobalMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<MachineSettings>& GlobalInstance() {
  static std::shared_ptr<MachineSettings> instance;
  return instance;
}

// The arguments of one AddProperty call. The type code joins the kind of value with how it is
// kept, as in kEncryptedLegacy | kByteArray, and the default must be of that kind.
struct KeyRow {
  const wchar_t* name;
  SettingsValue defaultValue;
  std::uint32_t flagWord;
  std::uint32_t typeCode;
};

// A line is written when its level is at or above the log level: with log level 300, a line of
// level 400 appears and one of level 100 is dropped.
void LogLine(const std::wstring& text, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogText(text, level);
}

}  // namespace

void SetGlobalMachineSettings(std::shared_ptr<MachineSettings> settings) {
  std::shared_ptr<MachineSettings> previous;
  {
    std::lock_guard lock(GlobalMutex());
    // Exchanging moves the old reference out. A plain assignment could destroy the old object
    // while this non-recursive mutex is held, and a destructor path reaching
    // GetGlobalMachineSettings would then block on it.
    previous = std::exchange(GlobalInstance(), std::move(settings));
  }
  // The previous object (possibly the last reference) goes outside the lock.
}

std::shared_ptr<MachineSettings> GetGlobalMachineSettings() {
  // The caller gets a reference of its own, so the object outlives a later replacement of the
  // global one. The result is null until one has been set.
  std::lock_guard lock(GlobalMutex());
  return GlobalInstance();
}

MachineSettings::MachineSettings() {
  const std::wstring empty;
  const std::vector<KeyRow> firstRows = {
      {MK::LastRouterPerformance, empty, 0x40000001, kString},
      {MK::LastKeepalivePerformance, empty, 0x40000001, kString},
      {MK::PK, oxhelper::ByteArrayTuple{}, 0x40000001, kEncryptedLegacy | kByteArray},
      {MK::SK, oxhelper::ByteArrayTuple{}, 0x40000001, kEncryptedLegacy | kByteArray},
      {MK::Certificate, oxhelper::ByteArrayTuple{}, 0x40000001, kByteArray},
      {MK::CertificateKey, oxhelper::ByteArrayTuple{}, 0x40000001, kEncryptedNamed | kByteArray},
      {MK::LastAsyncTimestamp, empty, 0x40000001, kString},
      {MK::MaxPacketSizeWithPriorization, std::int32_t{1400}, 0x40000001, kInt},
      {MK::MaxHttpPacketSizeWithPriorization, std::int32_t{16384}, 0x40000001, kInt},
      {MK::LimitForGetInsteadPost, std::int32_t{300}, 0x40000021, kInt},
      {MK::ForceUseHttp, std::int32_t{0}, 0x10001921, kInt},
      {MK::Temp_ProxyPasswordA, empty, 0x40000621, kString},
      {MK::Temp_ProxyPasswordW, empty, 0x40000621, kString},
      {MK::Temp_OptionsPasswordA, empty, 0x40000621, kString},
      {MK::Temp_OptionsPasswordW, empty, 0x40000621, kString},
      {MK::AllowedConnectionProtocols, kPlatformAllowedConnectionProtocols, 0x40001921, kInt},
  };
  // This loop has to run before the next call, because GetPreferredConnectionProtocol reads
  // AllowedConnectionProtocols, which is registered here.
  for (const KeyRow& row : firstRows) AddProperty(row.name, row.defaultValue, row.flagWord, row.typeCode);
  // The default protocol follows the allowed set just registered.
  AddProperty(MK::ConnectionProtocol, std::int32_t{GetPreferredConnectionProtocol()}, 0x40000661, kInt);
  const std::vector<KeyRow> secondRows = {
      {MK::UDPMaxPunches, std::int32_t{20}, 0x40001701, kInt},
      {MK::UDPPingVersion, std::int32_t{2}, 0x40001921, kInt},
      {MK::LastMACUsed, std::vector<std::wstring>{}, 0x40002001, kVector | kString},
      {MK::RemoteMonitoring_LastStates, std::vector<std::int32_t>{}, 0x40000001, kVector | kInt},
      {MK::RemoteMonitoring_AckAccountIDs, std::vector<std::int32_t>{}, 0x40000001, kEncryptedLegacy | kVector | kInt},
      {MK::RemoteMonitoring_Timestamps, std::vector<std::wstring>{}, 0x40000001, kVector | kString},
      {MK::CairnmindAgentInstalledTimeout, std::int32_t{120}, 0x40000625, kInt},
      {MK::MonitoringV2InstallTimeoutMinutes, std::int32_t{2}, 0x40000625, kInt},
      {MK::AntimalwareInstallTimeout, std::int32_t{5}, 0x40000625, kInt},
      {MK::BackupInstallTimeout, std::int32_t{6}, 0x40000625, kInt},
      {MK::Temp_SecurityPasswordExported, empty, 0x40000621, kEncryptedLegacy | kString},
      {MK::Temp_MultiPwdMgmtPWDsExported, std::vector<std::wstring>{}, 0x40000621, kVector | kString},
      {MK::AcceptedSessionKeys, oxhelper::ByteArrayTuple{}, 0x40000001, kByteArray},
  };
  for (const KeyRow& row : secondRows) AddProperty(row.name, row.defaultValue, row.flagWord, row.typeCode);

  {
    std::lock_guard lock(m_connectionsMutex);
    // The interceptor stands between a set of the server name and its storing: it may change the
    // text, stores it through commit and then updates what depends on it.
    m_connections.emplace_back(ConnectSetInterceptor(
        GK::Gatewayname, [this](const std::wstring& name, const SettingsValue& value, const CommitCallback& commit) {
          return ModifySetFun_CustomServer(name, value, commit);
        }));
    m_connections.emplace_back(ConnectBoolChanged(
        CK::Always_Online, [this](const std::wstring& name, bool previous) { OnAlwaysOnlineChanged(name, previous); },
        0));
    // The processes of the channel show the device's ID (a first
    // registration gives the device one while they run).
    m_connections.emplace_back(ConnectIntChanged(
        GK::ClientID, [this](const std::wstring&, int previous) { OnOwnIdChanged(previous); }, 0));
  }

  AddProperty(MK::ProxyAutoList, std::vector<std::wstring>{}, 0x40001905, kVector | kString);
  AddProperty(MK::ConnectToDNSNames, true, 0x10001921, kBool);
  AddProperty(MK::ManualOnlineState, false, 0x40000661, kBool);
  AddProperty(MK::VPN_IP, std::int32_t{0}, 0x40000000, kInt);

  ConnectLoggingSettings();
}

MachineSettings::~MachineSettings() {
  // The handlers hold a plain pointer to this object, so their connections are dropped here, while
  // the members they use still exist.
  std::lock_guard lock(m_connectionsMutex);
  m_connections.clear();
}

void MachineSettings::SetStorageFactory(StorageFactory factory) {
  std::lock_guard lock(m_storageFactoryMutex);
  m_storageFactory = std::move(factory);
}

std::shared_ptr<oxhelper::StorageInterface> MachineSettings::CreateStorage() const {
  StorageFactory factory;
  {
    std::lock_guard lock(m_storageFactoryMutex);
    // Copied under the lock and called outside it, so a slow factory holds nobody up, and one that
    // calls SetStorageFactory does not block itself.
    factory = m_storageFactory;
  }
  if (factory) return factory();
  return oxhelper::CreateSystemWideStorageInterface(1, 1, std::wstring());
}

bool MachineSettings::IsSROOff() const { return !m_sro; }

// Gives the first allowed protocol in the order 2, 1, 4, 8, which is a preference and not the
// numeric order. An allowed set of 5 (1 and 4) gives 1, 12 (4 and 8) gives 4, and a set with none
// of the four bits gives 2.
int MachineSettings::GetPreferredConnectionProtocol() const {
  const int allowed = GetInt(MK::AllowedConnectionProtocols);
  for (const int protocol : {2, 1, 4, 8}) {
    if (allowed & protocol) return protocol;
  }
  return 2;
}

// ---- changes and synchronisation --------------------------------------------

void MachineSettings::SetProperty(const std::wstring& name, const SettingsValue& value, bool memoryOnly,
                                  oxhelper::PropertyChangedBy changedBy) {
  const std::shared_ptr<oxhelper::Property> record = FindProperty(name);
  std::uint32_t flagWord = 0;
  {
    std::shared_lock lock(record->GetMutex());
    // Setting the value already held ends here, with nothing stored and nothing sent.
    if (oxhelper::SettingsValueEquals(value, GetValue(name))) return;
    // Copied while the lock is held, because it is needed after the release. The lock has to end
    // before AsioSettings::SetProperty is called to write the value.
    flagWord = record->GetFlags().flags;
  }
  // A memory-only value (a tester's launch settings) holds for this run and
  // leaves the storage alone.
  AsioSettings::SetProperty(name, value, memoryOnly, changedBy);
  // Sent after the set, because SendPropertyChange takes only the name and reads the value itself.
  // Memory-only values of synchronised properties are sent as well.
  if (flagWord & oxhelper::PropertyFlagBits::kSynchronized) SendPropertyChange(name, kAllSessions, kForwardProcessMask);
}

std::shared_ptr<oxhelper::BCommand> MachineSettings::MakeSettingsChangeCommand(const std::wstring& name,
                                                                                const SettingsValue& value) const {
  auto command = std::make_shared<oxhelper::BCommand>(kSettingsChangeCommandType, kControlCommandClass,
                                                      std::shared_ptr<const oxhelper::BCommand>());
  command->AddParamString(kParamName, name);
  command->AddParamAny(kParamValue, value, kParamValueDescriptor);
  return command;
}

void MachineSettings::SendPropertyChange(const std::wstring& name, std::int32_t sessionId,
                                         std::uint32_t processMask) const {
  // Declared outside the try block so that the command is built under the property's lock but
  // handed to the hub after the lock has gone. If building it throws a CException, nothing is
  // sent.
  std::shared_ptr<oxhelper::BCommand> command;
  try {
    const std::shared_ptr<oxhelper::Property> record = FindProperty(name);
    std::shared_lock lock(record->GetMutex());
    command = MakeSettingsChangeCommand(name, GetValue(name));
  } catch (const oxhelper::CException& e) {
    if (oxhelper::GetLogLevel() <= 300) oxhelper::LogException(L"MachineSettings::SendPropertyChange " + name, e);
    return;
  }
  // Without a hub the change simply stays in this process.
  if (const auto hub = GetInterProcessHub()) hub->SendCommand(command, processMask, sessionId);
}

void MachineSettings::ReceivedSetProperty(const oxhelper::BCommand& command) {
  // Works as a compare-and-set: the peer names the value it saw and the value it wants. If 5 is
  // held, a change from 5 to 7 is stored and 7 is sent out. If 6 is held, the same request changes
  // nothing and 6 is sent out, which corrects the peer.
  const std::wstring name = command.GetParamString(kParamName).second;
  if (name.empty()) return;

  const std::shared_ptr<oxhelper::Property> record = FindProperty(name);
  std::shared_lock lock(record->GetMutex());
  const std::uint32_t flagWord = record->GetFlags().flags;
  // Changes to properties that are not synchronised, or not open to others, are dropped without an
  // answer.
  if (!(flagWord & oxhelper::PropertyFlagBits::kSynchronized) ||
      (flagWord & oxhelper::PropertyFlagBits::kNotChangeableByOthers)) {
    return;
  }

  SettingsValue previous;
  SettingsValue proposed;
  try {
    previous = command.GetParamAny(kParamPreviousValue, kParamPreviousValueDescriptor).second;
    proposed = command.GetParamAny(kParamValue, kParamValueDescriptor).second;
  } catch (const oxhelper::CException& e) {
    // Released by hand, because SendPropertyChange locks the same mutex again on this thread.
    lock.unlock();
    if (oxhelper::GetLogLevel() <= 300) oxhelper::LogException(L"MachineSettings::ReceivedSetProperty " + name, e);
    // The proposal could not be read, so the peers are sent the value that still holds here.
    SendPropertyChange(name, kAllSessions, kForwardProcessMask);
    return;
  }
  // An undefined value passes this test but is not stored either: the condition for storing asks
  // for a defined one.
  if (oxhelper::IsDefined(proposed) && !oxhelper::MatchesTypeCode(proposed, record->GetFlags().typeCode)) {
    // A peer does not change what kind of value a property holds.
    lock.unlock();
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogText(L"MachineSettings::ReceivedSetProperty " + name + L": a value of another type, ignored", 300);
    }
    SendPropertyChange(name, kAllSessions, kForwardProcessMask);
    return;
  }
  const SettingsValue current = GetValue(name);
  // The second comparison matters when the peer's starting value is out of date but its proposal
  // happens to match. With 7 held, a change from 5 to 7 stores nothing, yet 7 is still sent out.
  const bool changed = !oxhelper::SettingsValueEquals(proposed, current) ||
                       !oxhelper::SettingsValueEquals(proposed, previous);

  if (oxhelper::IsDefined(proposed) && oxhelper::SettingsValueEquals(current, previous)) {
    lock.unlock();
    try {
      // Calls the base class directly, because this class's own SetProperty would send the change
      // and the last line of this method sends it too. A failed set is logged and does not stop
      // that send.
      AsioSettings::SetProperty(name, proposed, false, oxhelper::ChangedByUser);
    } catch (const std::exception& e) {
      if (oxhelper::GetLogLevel() <= 300) oxhelper::LogException(L"MachineSettings::ReceivedSetProperty " + name, e);
    }
  } else {
    lock.unlock();
  }
  // The value is read again for sending, so peers receive what is held now, whether the proposal
  // was stored, refused or failed.
  if (changed) SendPropertyChange(name, kAllSessions, kForwardProcessMask);
}

void MachineSettings::SendToPeer(const std::shared_ptr<IMachineSettingsPeer>& peer, std::uint32_t requiredBits,
                                 std::uint32_t excludedBits, const wchar_t* notAuthenticatedText) const {
  if (!peer) return;
  if (!peer->IsAuthenticated()) LogLine(notAuthenticatedText, 400);
  VisitProperties(
      [&](const std::wstring& name, const oxhelper::PropertyFlags& flags, const SettingsValue& value) {
        // A property goes out if it has all the required bits and none of the excluded ones. With
        // no excluded bits, the second test passes for every property.
        if ((flags.flags & requiredBits) != requiredBits || (flags.flags & excludedBits) != 0) return;
        // Caught for each property, so one value that cannot be packed or sent does not keep the
        // rest from the peer.
        try {
          peer->SendCommand(MakeSettingsChangeCommand(name, value));
        } catch (const oxhelper::CException& e) {
          if (oxhelper::GetLogLevel() <= 300) oxhelper::LogException(L"MachineSettingsImpl: sending " + name, e);
        }
      },
      true);
}

void MachineSettings::SendAllMachineSettings(const std::shared_ptr<IMachineSettingsPeer>& peer) const {
  // Excludes nothing, so properties marked kNoInternalSync are sent here, unlike in
  // SynchroniseAllInternalMachineSettings.
  SendToPeer(peer, oxhelper::PropertyFlagBits::kSynchronized, 0,
             L"MachineSettingsImpl: Sending all Settings but IPC is not yet authenticated.");
}

void MachineSettings::SynchroniseAllInternalMachineSettings(const std::shared_ptr<IMachineSettingsPeer>& peer) const {
  SendToPeer(peer, oxhelper::PropertyFlagBits::kSynchronized, oxhelper::PropertyFlagBits::kNoInternalSync,
             L"MachineSettingsImpl: Synchronizing internal Settings but IPC is not yet authenticated.");
}

// ---- custom server -----------------------------------------------------------

bool MachineSettings::ModifySetFun_CustomServer(const std::wstring& name, const SettingsValue& proposed,
                                                const oxhelper::ISettings::CommitCallback& commit) {
  // Each path returns false: a value that is not text or equals the current one is dropped, and a
  // new one has by then been stored through commit.
  std::wstring text;
  try {
    text = std::get<std::wstring>(proposed);
  } catch (const std::exception& e) {
    oxhelper::LogException(L"MachineSettings::ModifySetFun_CustomServer", e);
    return false;
  }
  // The built-in server is kept as an empty name. Entering its host name while the setting is
  // already empty therefore counts as no change, and the reconnect below is skipped.
  if (text == oxhelper::GetDefaultMasterHostName() || text == oxhelper::GetLegacyMasterHostName()) text.clear();
  if (text == GetString(GK::Gatewayname)) return false;

  // Has to come first, because SendPropertyChange reads the name back from the property instead of
  // using this text.
  commit(name, text);
  SendPropertyChange(GK::Gatewayname, kAllSessions, kForwardProcessMask);
  // Follows the cleaned text, so naming a built-in host turns the flag off just as an empty name
  // does.
  SetProperty(GK::Uses_CustomServer, !text.empty(), false, oxhelper::ChangedByLogic);
  SetProperty(MK::ConnectionProtocol, std::int32_t{GetPreferredConnectionProtocol()}, false, oxhelper::ChangedByLogic);
  // Encryption is initialised again before the reconnect, and both come after the settings above,
  // so the new connection starts from the changed server name and protocol.
  if (const auto encryption = GetMasterEncryption()) encryption->InitializeEncryption();
  if (const auto keepAlive = GetKeepAliveControl()) keepAlive->DoReconnect();
  return false;
}

// ---- online state and LAN accept servers ------------------------------------

void MachineSettings::OnAlwaysOnlineChanged(const std::wstring&, bool) {
  if (const auto hub = GetInterProcessHub()) hub->UpdateOnlineState();
}

void MachineSettings::OnOwnIdChanged(int previous) {
  const int current = GetInt(GK::ClientID);
  // The handler is given only the old ID, so the new one is read from the setting; an unchanged ID
  // is not reported to the hub.
  if (current == previous) return;
  if (const auto hub = GetInterProcessHub()) hub->OwnIdChanged(static_cast<std::uint32_t>(current));
}

void MachineSettings::OnLanOnlyChanged(const std::wstring&, bool previous) {
  const bool current = GetBool(CK::LanOnly);
  if (current == previous) return;
  const auto keepAlive = GetKeepAliveControl();
  // With no keep-alive control there is nothing to start or stop, and the setting alone records
  // the choice.
  if (!keepAlive) return;
  // LAN-only operation does without the keep-alive, so going from false to true stops it and going
  // back starts it again.
  if (current) {
    keepAlive->StopKeepAlive();
  } else {
    keepAlive->StartKeepAlive();
  }
}

void MachineSettings::UpdateLanAcceptServer() const {
  // Either setting is enough: switching General_DirectLAN off while LanOnly is on leaves the
  // accept server in place.
  const bool accept = GetBool(CK::General_DirectLAN) || GetBool(CK::LanOnly);
  // Handlers for three settings lead here, so the lock keeps one thread from creating the server
  // while another removes it.
  std::lock_guard lock(m_lanMutex);
  const auto servers = GetLanAcceptServers();
  if (accept) {
    if (const auto statistics = GetSessionStatistics()) statistics->SetSessionStatistic(kLanAcceptServerStatistic, 1);
    if (servers) servers->CreateLanAcceptServer();
  } else if (servers) {
    servers->RemoveLanAcceptServer();
  }
}

void MachineSettings::ConnectLanAcceptServerHandlers() {
  {
    std::lock_guard lock(m_connectionsMutex);
    // The previous value is taken as auto, so the same function fits the handlers for bool and for
    // int settings. It is ignored, since UpdateLanAcceptServer reads the current settings itself.
    const auto update = [this](const std::wstring&, auto) { UpdateLanAcceptServer(); };
    m_connections.emplace_back(ConnectBoolChanged(CK::LanOnly, update, 0));
    m_connections.emplace_back(ConnectBoolChanged(CK::General_DirectLAN, update, 0));
    // UPNP plays no part in whether to accept. Its change runs the update so that
    // CreateLanAcceptServer is called again if accepting is on.
    m_connections.emplace_back(ConnectIntChanged(CK::UPNP, update, 0));
    // A second handler for LanOnly: the one above looks after the accept server, this one after
    // the keep-alive.
    m_connections.emplace_back(ConnectBoolChanged(
        CK::LanOnly, [this](const std::wstring& name, bool previous) { OnLanOnlyChanged(name, previous); }, 0));
  }
  if (const auto dispatcher = GetOnlineNotificationDispatcher()) {
    // The published settings are preferred; before any are published, this object is used. The
    // cast gives both branches the same type.
    const auto global = GetGlobalMachineSettings();
    dispatcher->ConnectLoggedInChanges(global ? static_cast<oxhelper::ISettings&>(*global) : *this);
  }
}

// ---- identity ----------------------------------------------------------------

void MachineSettings::RestoreAttractionGUID() {
  // The backup only fills a gap. With a nil primary it is copied over and then cleared, with a
  // valid primary it is just cleared, and a nil backup ends the method with nothing changed.
  const boost::uuids::uuid primary = oxhelper::StringToUuid(GetString(GK::MIDAttractionGUID));
  const boost::uuids::uuid backup = oxhelper::StringToUuid(GetString(GK::MIDAttractionGUIDBackup));
  if (backup.is_nil()) return;
  if (primary.is_nil()) {
    SetProperty(GK::MIDAttractionGUID, oxhelper::UuidToString(backup, oxhelper::kUuidFormatBraces), false,
                oxhelper::ChangedByLogic);
  }
  // Cleared only after the copy, so a stop between the two steps leaves the backup for the next
  // attempt.
  SetProperty(GK::MIDAttractionGUIDBackup, std::wstring(), false, oxhelper::ChangedByLogic);
}

// ---- keys ----------------------------------------------------------------------

void MachineSettings::SetPrivateKeysFromSettings() {
  const oxhelper::ByteArrayTuple pk = GetByteArrayPtrTuple(MK::PK);
  const oxhelper::ByteArrayTuple sk = GetByteArrayPtrTuple(MK::SK);
  bool loaded = false;
  // Both keys must be there. If one is empty no load is tried, and a new pair is made just as
  // after a failed load.
  if (pk.first != 0 && pk.second && sk.first != 0 && sk.second) {
    try {
      // Only a result of 1 counts as loaded; any other result, like an exception, leads to new
      // keys.
      loaded = oxhelper::CEncryption::LoadPrivateKeys(oxhelper::CByteArrayWrapper(pk, 0),
                                                      oxhelper::CByteArrayWrapper(sk, 0)) == 1;
    } catch (const std::exception& e) {
      oxhelper::LogException(L"MachineSettings::SetPrivateKeysFromSettings", e);
      loaded = false;
    }
  }
  // Renewed into this object: it is the one whose keys did not load, whether
  // or not it has been published as the global machine settings yet.
  if (!loaded) GenerateAndStoreKeysInto(*this);
}

void MachineSettings::GenerateAndStoreKeys(const std::shared_ptr<MachineSettings>& settings) {
  // The work is done on a reference, because SetPrivateKeysFromSettings has just the object itself
  // and no shared pointer to pass.
  if (settings) GenerateAndStoreKeysInto(*settings);
}

void MachineSettings::GenerateAndStoreKeysInto(MachineSettings& settings) {
  // The new pair is held inside CEncryption, and the loop fetches it part by part: selector 0 is
  // stored under PK and selector 1 under SK.
  oxhelper::CEncryption::GenerateKeyPair();
  const std::pair<int, const wchar_t*> keys[] = {{0, MK::PK}, {1, MK::SK}};
  for (const auto& [selector, name] : keys) {
    std::array<std::uint8_t, kMaxPrivateKeyLength> buffer{};
    // Goes in as the room in the buffer and is then used as the length of the exported key, so it
    // is set afresh for each key.
    std::uint32_t length = kMaxPrivateKeyLength;
    if (!oxhelper::CEncryption::ExportPrivateKey(selector, buffer.data(), length)) continue;
    settings.SetProperty(name, oxhelper::MakeByteArrayTuple(buffer.data(), length), false, oxhelper::ChangedByLogic);
  }
}

void MachineSettings::SetInstallerTempSettings(const std::shared_ptr<oxhelper::StorageInterface>& storage) {
  if (!storage) return;
  try {
    // Asks the storage and not the property, because the property has an empty default and could
    // not show whether an installer left anything.
    if (!storage->HasValue(MK::Temp_SecurityPasswordExported)) return;
  } catch (const oxhelper::CException& e) {
    oxhelper::LogException(L"MachineSettings::SetInstallerTempSettings SecurityPasswordExported", e);
    return;
  }
  LogLine(L"MachineSettings::SetInstallerTempSettings: importing permanent password", 100);
  // Read from the property, so the storage must have been loaded before this method is called, as
  // Initialize does.
  const std::wstring password = GetString(MK::Temp_SecurityPasswordExported);
  const oxhelper::CByteArrayWrapper verifier = oxclientbase::CSRPPasswordHelper::CreatePasswordVerifier(password);
  // What is kept as the permanent password is the verifier, not the text. An empty verifier leaves
  // the present permanent password unchanged.
  if (verifier.GetSize() != 0) {
    SetProperty(CK::PermanentPassword, verifier.ToByteArrayTuple(), false, oxhelper::ChangedByLogic);
  } else {
    LogLine(L"MachineSettings::SetInstallerTempSettings: permanent password invalid", 300);
  }
}

// ---- start ---------------------------------------------------------------------

int MachineSettings::Initialize(std::uint32_t a, std::uint32_t b) {
  const std::shared_ptr<oxhelper::StorageInterface> storage = CreateStorage();
  // Loading comes first because the steps below read loaded values. The return value reports this
  // step alone: 1 when it worked, 0 when not, and the rest of the start goes on either way.
  const int result = LoadFromStorage(storage, oxhelper::PropertyFlags(a, b)) ? 1 : 0;
  // "Gatewayname" is kept in the storage, "Uses_CustomServer" is not: the flag
  // follows the loaded name as the name's set hook keeps it, so that after a
  // new start the ping host and the master requests name the same server.
  SetProperty(GK::Uses_CustomServer, !GetString(GK::Gatewayname).empty(), true, oxhelper::ChangedByLogic);

  SetInstallerTempSettings(storage);
  try {
    // Comes after the import, which needs the value, and runs even if the password was refused, so
    // that a later start does not import it again. A failed delete is logged and the start
    // continues.
    if (storage) storage->DeleteValue(MK::Temp_SecurityPasswordExported);
  } catch (const oxhelper::CException& e) {
    oxhelper::LogException(L"MachineSettings::Initialize SecurityPasswordExported", e);
  }

  const std::shared_ptr<oxhelper::StorageInterface> versionStorage = CreateStorage();
  if (versionStorage && versionStorage->IsOpen()) {
    // Must be read before Version is set below. With "1" stored and "2" running, PreviousVersion
    // becomes "1"; in the reverse order it would become "2". If nothing is stored, PreviousVersion
    // is left as loaded.
    if (const std::optional<std::wstring> stored = versionStorage->GetString(GK::Version)) {
      SetProperty(GK::PreviousVersion, *stored, false, oxhelper::ChangedByLogic);
    }
    try {
      versionStorage->Synchronize();
    } catch (const oxhelper::CException& e) {
      oxhelper::LogException(L"MachineSettings::Initialize", e);
    }
  }
  SetProperty(GK::Version, oxhelper::GetVersionString(), false, oxhelper::ChangedByLogic);

  EnsureClientIC();
  // Needs the loaded PK and SK, so it cannot move ahead of the load: with empty keys it would
  // generate a new pair at each start.
  SetPrivateKeysFromSettings();
  return result;
}

}  // namespace oxnetwork
