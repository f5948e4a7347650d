#pragma once
// The module manager of one remote-support session: it keeps the session's
// modules (one per module type), judges which module types the partner may
// use under the session's access-control profile, creates the permitted
// modules the partner subscribed, offers the partner's commands to the
// modules, tells the listeners of the user interface when a module changes
// its run state, and stops every module when the session is over. The device
// side's and the partner side's managers derive from it and fill the
// supported and common modules and make the modules.
//
// It is also the gate of the session's data transceivers: the transceiver
// gate it is given learns which kinds the started modules allow (the
// file-transfer module the classical file transfer, the clipboard module the
// clipboard transceiver), with the session's profile, whenever that changes.
//
// Threads: one mutex guards the module map, the supported, common and blocked
// modules and the session; another the listener list. Neither is held while a
// module, the factory or a listener is called: the dispatch and Reset work on
// a copy of the module map, the notification on a copy of the listener list
// (a listener removed while a notification runs may still receive that one).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "authentication/records/RCAccessControl.h"

namespace oxhelper {
class BCommand;
}

namespace oxremotesupport {

class CRemoteSupportSession;
class IModuleStateListener;
class IRSModuleFactory;
class RSModule;

class RSModuleManager_Base : public std::enable_shared_from_this<RSModuleManager_Base> {
 public:
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;
  using SessionPtr = std::shared_ptr<CRemoteSupportSession>;
  using ModulePtr = std::shared_ptr<RSModule>;
  using ModuleMap = std::map<std::int32_t, ModulePtr>;

  // What the factory receives for a module type: its feature flags, A the low
  // and B the high word of the 64-bit flags.
  struct ModuleDescription {
    std::uint32_t flagsA = 0;
    std::uint32_t flagsB = 0;

    static ModuleDescription FromFlags(std::uint64_t flags) {
      return {static_cast<std::uint32_t>(flags), static_cast<std::uint32_t>(flags >> 32)};
    }
    std::uint64_t ToFlags() const {
      return static_cast<std::uint64_t>(flagsA) | (static_cast<std::uint64_t>(flagsB) << 32);
    }
    bool operator==(const ModuleDescription&) const = default;
  };
  using ModuleDescriptions = std::map<std::int32_t, ModuleDescription>;

  // Access items of the profile that govern module types.
  static constexpr std::int32_t kItemFileTransfer = oxclientbase::RCAccessControl::FileTransfer;
  static constexpr std::int32_t kItemRemoteControl = oxclientbase::RCAccessControl::RemoteControl;
  static constexpr std::int32_t kItemAllowPartnerViewDesktop = oxclientbase::RCAccessControl::AllowPartnerViewDesktop;
  // The negotiated flag that makes the Screen module follow AllowPartnerViewDesktop.
  static constexpr std::uint64_t kFlagPartnerViewDesktop = 8;

  explicit RSModuleManager_Base(std::int32_t sessionId);
  RSModuleManager_Base(const RSModuleManager_Base&) = delete;
  RSModuleManager_Base& operator=(const RSModuleManager_Base&) = delete;
  virtual ~RSModuleManager_Base();

  // Fills the supported modules for a kind of session; true when there are any.
  virtual bool LoadSupportedModules(std::int32_t profileCode) = 0;
  // Asks every module for Stopped (only started ones stop), then forgets the
  // modules, the session and the listeners.
  virtual void Reset();
  // A remote-support command (class 12) and a stream command (class 4) of the partner.
  virtual bool ProcessRSCommand(const CommandPtr& command, const SessionPtr& session) = 0;
  virtual bool ProcessTVCommand(const CommandPtr& command, const SessionPtr& session) = 0;
  // Lets the subclass decide a module type's access itself: true with `value` set.
  virtual bool GetSpecialModuleAccess(std::int32_t moduleType, const oxclientbase::RCAccessControl& profile,
                                      std::int32_t& value) = 0;
  // Maps further module types to access items: true with `item` set.
  virtual bool GetSpecialAccessItem(std::int32_t moduleType, std::int32_t& item) = 0;
  // Makes the module of a type through the factory.
  virtual void TryCreateModule(std::int32_t moduleType, const std::shared_ptr<IRSModuleFactory>& factory) = 0;

  void SetSession(const SessionPtr& session);
  SessionPtr GetSession() const;
  std::int32_t GetSessionID() const { return m_sessionId; }

  // By the command class: 12 and 4; any other class is refused with a log line.
  bool ProcessCommand(const CommandPtr& command, const SessionPtr& session);
  // 0 allowed, 1 after confirmation, 2 denied, under the session's effective profile.
  std::int32_t GetModuleAccess(std::int32_t moduleType);
  // Which profile item governs a module type.
  bool GetAccessItemForModule(std::int32_t moduleType, std::int32_t& item);
  // Blocks the types the session's profile forbids and makes the permitted
  // ones the partner subscribed. A blocked type stays blocked.
  void ApplyAccessControls(const std::shared_ptr<IRSModuleFactory>& factory);
  ModulePtr GetModule(std::int32_t moduleType) const;
  bool IsModuleBlocked(std::int32_t moduleType) const;

  // The data-transceiver kinds a module type allows once started.
  static std::vector<std::int32_t> TransceiversOfModule(std::int32_t moduleType);
  // The kinds the started modules allow, in ascending order.
  std::vector<std::int32_t> GetAllowedTransceivers() const;
  // Told the allowed kinds and the session's profile (empty session: every
  // item Denied): at once, and after every module's change of run state and
  // Reset. Called with no lock held, on the thread of the change.
  using TransceiverGate = std::function<void(const std::vector<std::int32_t>& kinds,
                                             const oxclientbase::RCAccessControl& profile)>;
  void SetTransceiverGate(TransceiverGate gate);

  void AddModuleStateListener(const std::weak_ptr<IModuleStateListener>& listener);
  // Removes every entry that points to the listener (expired entries stay).
  void RemoveModuleStateListener(const std::shared_ptr<IModuleStateListener>& listener);
  // Tells every live listener, in the order they were added; expired entries
  // are removed afterwards.
  void NotifyModuleStateChanged(std::int32_t moduleType, std::uint32_t runState, void* data);

  // Offers the command to the modules whose run state has a bit in the mask,
  // in ascending type order, up to the first that handles it.
  bool DispatchCommandToModules(const CommandPtr& command, const SessionPtr& session, std::uint32_t runStateMask);
  bool DispatchStreamCommandToModules(const CommandPtr& command, const SessionPtr& session, std::uint32_t runStateMask);

  // Copies, taken under the mutex.
  ModuleMap GetModules() const;
  ModuleDescriptions GetSupportedModules() const;
  ModuleDescriptions GetCommonModules() const;
  std::set<std::int32_t> GetBlockedModules() const;

 protected:
  // Replaces an entry of the supported modules.
  void SetSupportedModule(std::int32_t moduleType, const ModuleDescription& description);
  // Adds an entry of the common modules; an existing entry stays (false).
  bool AddCommonModule(std::int32_t moduleType, const ModuleDescription& description);
  // Stores the module unless the type has one already (false: the caller's
  // module was not stored).
  bool InsertModule(std::int32_t moduleType, const ModulePtr& module);
  // The steps of TryCreateModule, with `owner` (the subclass's name) in its
  // lines: a common, unblocked type without a module gets one from the
  // factory. The module is made outside the mutex and kept only when the type
  // still has none; one that lost such a race is dropped unstarted.
  void CreateCommonModule(const wchar_t* owner, std::int32_t moduleType,
                          const std::shared_ptr<IRSModuleFactory>& factory);
  // Stops the listed modules and answers with their types (RS 11 on stream
  // 14; type 0 when none was found), with `handler` in the lines of type 0
  // ("unknown module type received", the type too when `typeInUnknownLine`),
  // of a missing module and of no match. True when a module was found.
  bool StopModulesAndAnswer(const std::vector<std::int32_t>& types, const SessionPtr& session,
                            const wchar_t* handler, bool typeInUnknownLine);
  // The access overrides of both sides answer for the send-file module (16)
  // alone: by the profile's `item` while the module is `offered`, and that
  // item is the module's.
  static bool SendFileModuleAccess(std::int32_t moduleType, const oxclientbase::RCAccessControl& profile, bool offered,
                                   std::int32_t item, std::int32_t& value);
  static bool SendFileAccessItem(std::int32_t moduleType, std::int32_t sendFileItem, std::int32_t& item);

 private:
  template <typename Offer>
  bool Dispatch(std::uint32_t runStateMask, Offer offer);
  void TellTransceiverGate();

  const std::int32_t m_sessionId;

  mutable std::mutex m_mutex;  // everything below up to the listeners
  ModuleMap m_modules;
  ModuleDescriptions m_supportedModules;
  ModuleDescriptions m_commonModules;
  std::set<std::int32_t> m_blockedModules;
  SessionPtr m_session;

  mutable std::mutex m_listenerMutex;
  std::vector<std::weak_ptr<IModuleStateListener>> m_listeners;
  // The gate, under its own mutex (never held while it is called).
  std::mutex m_gateMutex;
  TransceiverGate m_gate;
};

}  // namespace oxremotesupport
