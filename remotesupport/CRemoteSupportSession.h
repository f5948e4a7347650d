#pragma once
// The device's end of one remote-support session once the partner has been
// admitted: it owns the session's protocol state (setup, running, teardown,
// ended), reads every command that arrives on the session's socket and routes
// it, sends the remote-support commands of the session and of its modules on
// the data stream of their type (caching them until the stream exists),
// registers those streams with the session's participant manager, exchanges
// access-control profiles with the partner, guards the setup phase and the end
// of the teardown with watchdogs, and tells the rest of the application about
// every change of state. An abstract base: the concrete session adds the
// handlers of the set-up commands and supplies the module manager.
//
// Threads: the session lives on a strand of the shared I/O service. The
// socket's wake-up, the watchdogs, the registration answers, the participant
// manager's stream signals and the hub's events are posted there, holding the
// session weakly; the sending operations, the teardown and the stream
// creation, called from any other thread, are posted there too, so that
// commands leave in the order they were handed over. State changes and their
// nested entry actions run there alone. No mutex is held while the socket
// sends or anything else is called; the mutexes only guard what other threads
// read (state, pending requests, stream metadata, profiles).

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/commands/DataStream.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/settings/CEventHub.h"
#include "ipc/CBCommandCallback.h"
#include "network/session/CConnectionHandler.h"
#include "participants/ICommonParticipantManager.h"
#include "remotesupport/CStatefulSession.h"

namespace oxhelper {
class RecurringTimer;
}
namespace oxshared {
class CGeneralSocket;
class INetworkSideChannel;
}  // namespace oxshared

namespace oxremotesupport {

class IRSModuleFactory;
class RSModuleManager_Base;

// What a session talks to besides its socket, its connection parameters and
// its module factory. Each member left empty is the product's own.
struct RemoteSupportSessionCollaborators {
  // The service whose strand the session lives on and whose timers it uses.
  boost::asio::io_context* service = nullptr;
  oxhelper::DeadlineTimerFactory timers;
  // The command channel: the session's end to the other processes, and the
  // message box of a setup that did not complete.
  std::shared_ptr<oxshared::INetworkSideChannel> channel;
  std::shared_ptr<oxshared::CEventHub> hub;

  // The shared I/O service with the default timers, the process's channel
  // and hub.
  RemoteSupportSessionCollaborators WithProductDefaults() const;
};

class CRemoteSupportSession : public oxshared::CConnectionHandler,
                              public CStatefulSession,
                              public oxshared::IEventHandler,
                              public std::enable_shared_from_this<CRemoteSupportSession> {
 public:
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using StreamPropertiesMap = std::map<std::uint32_t, oxshared::StreamProperties>;

  // One per stream type for which a stream was asked.
  struct StreamMetaData {
    std::uint32_t streamId = 0;                     // 0 until the stream is reported subscribed
    bool registrationPending = false;               // from the request until the report
    bool registrationRefused = false;               // the network side refused it: nothing is sent or kept
    std::deque<oxhelper::BCommand> cachedCommands;  // to be sent once the stream has its ID, in order
    std::uint64_t cachedBytes = 0;                  // their serialized sizes, added up
    std::uint64_t droppedCommands = 0;              // refused past the cap, not yet reported
  };

  // Watchdog durations.
  static constexpr std::int64_t kSetupWatchdogMicroseconds = 15'000'000;
  static constexpr std::int64_t kEndWatchdogMicroseconds = 3'000'000;
  // What one stream type's cache holds at most.
  static constexpr std::size_t kCacheCapCommands = 1024;
  static constexpr std::uint64_t kCacheCapBytes = 4u * 1024u * 1024u;
  // The socket's routing values of every command the session sends.
  static constexpr std::int32_t kPriorityClass = 136;
  static constexpr std::uint32_t kProcessTypes = 1;
  // The processes told that the session's socket is to be disabled.
  static constexpr std::uint32_t kSessionEndProcessTypes = 0xFCFFF;
  // Negotiated flags: 2 the partner speaks the second version (access-control
  // exchange, strict logging of unhandled stream commands).
  static constexpr std::uint64_t kFlagVersion2 = 2;
  // Commands read from the socket in one pass before the strand runs other work.
  static constexpr int kCommandsPerRead = 64;

  ~CRemoteSupportSession() override;
  CRemoteSupportSession(const CRemoteSupportSession&) = delete;
  CRemoteSupportSession& operator=(const CRemoteSupportSession&) = delete;

  // The stream properties of the remote-support stream types (14 to 23).
  static const StreamPropertiesMap& GetStreamPropertiesTable();

  // The event hub: the participant manager of this session has synchronised
  // (1013). Handled on the strand.
  void HandleEvent(oxshared::eEventType type, std::shared_ptr<oxshared::CEventProperties> properties) override;
  // The subclass's module manager; possibly empty.
  virtual std::shared_ptr<RSModuleManager_Base> GetModuleManager() const = 0;
  // The base's handling of a remote-support command (class 12): the answered
  // request, the teardown (12), its response (13) and the end (15). The
  // subclass calls it first.
  virtual bool ProcessRSCommand(const CommandPtr& command);
  // Entry actions of the states 16 and 32.
  virtual bool TeardownSession();
  virtual bool DestroySession();
  // The participant manager's signals (on the strand).
  virtual void NewStream(const oxhelper::DataStream& stream);
  virtual void RemoteSupportStreamSubscribed(const oxhelper::DataStream& stream,
                                             const oxhelper::ParticipantIdentifier& participant, bool subscribed);
  // The stream of type 14 (RemoteSupport).
  virtual void CreateRemoteSupportStream();

  // Reads and routes every waiting command; ends the session when the socket
  // is closed or failed.
  void NewSocketData();
  // Makes the socket's wake-up read the socket on the strand, and reads what
  // is queued already.
  void RegisterSocketDataCallback();
  // A stream command (class 4): to the module manager while running; one no
  // module took, when it names no stream or came on the partner's private
  // stream (type 1), to the unclaimed-command receiver.
  void ProcessTVCommand(const CommandPtr& command);
  // What takes the partner's stream commands that no module took (the
  // session's data transceivers): true when it took one. Replaces an earlier
  // one; empty: none. Called on the strand, with no lock held.
  using UnclaimedStreamCommandReceiver = std::function<bool(const CommandPtr& command)>;
  void SetUnclaimedStreamCommandReceiver(UnclaimedStreamCommandReceiver receiver);
  // The participant that asked for the session (null until its request came);
  // read on the strand.
  const oxhelper::ParticipantIdentifier& GetSessionPartner() const { return m_sessionPartner; }
  // To the module manager when every bit of the state is in the mask.
  bool ForwardToModuleManager(const CommandPtr& command, std::uint32_t stateMask);
  // Sends on the stream of the type, or caches until it exists, or drops it
  // with a log line when no stream of the type was asked for.
  void SendRSCommand(const oxhelper::BCommand& command, std::uint32_t streamType);
  // Records the command type as a pending request first.
  void SendRSCommandTracked(const oxhelper::BCommand& command, std::uint32_t streamType);
  // Asks the participant manager for a stream of the type, once.
  void CreateModuleStream(std::uint32_t streamType);
  // True when the type's stream has its ID.
  bool IsStreamRegistered(std::uint32_t streamType) const;
  // The type of the stream that a received stream command came on: 0 when the
  // command names no stream; none when the stream is unknown or another
  // participant's than the session's partner (on the strand).
  std::optional<std::uint32_t> PartnerStreamTypeOf(const oxhelper::BCommand& command) const;
  // Sends the connection's profile to the partner (RS 58); only from the second version.
  void SendAccessControls(bool expectAnswer);
  // Stores the partner's profile (RS 58), makes the effective one and lets the
  // module manager apply it.
  bool ApplyRemoteAccessControls(const CommandPtr& command);
  // This side starts the teardown.
  void SendSessionTeardown(std::int32_t reason);
  // From teardown (8) to teardown done (16); false in any other state.
  bool TrySessionTeardown();
  void StartSetupTimeoutTimer();
  void StartSessionEndTimeout();
  // The hub's event 1013 and the participant manager's stream signals; a
  // participant manager already synchronised asks for stream 14 at once.
  void RegisterStreamHandlers();

  std::uint64_t GetNegotiatedFlags() const { return m_negotiatedFlags.load(); }
  std::int32_t GetNegotiatedProtocolVersion() const { return m_negotiatedVersion.load(); }
  // The effective profile.
  oxclientbase::RCAccessControl GetAccessControls() const;
  oxclientbase::RCAccessControl GetLocalAccessControls() const;
  oxclientbase::RCAccessControl GetRemoteAccessControls() const;
  bool AreAccessControlsReceived() const;
  std::vector<std::uint8_t> GetPendingRequests() const;
  // True while a request of the type, sent tracked, waits for its answer.
  bool IsRequestPending(std::uint8_t type) const;
  const std::shared_ptr<oxshared::CGeneralSocket>& GetSocket() const { return m_socket; }
  const std::shared_ptr<IRSModuleFactory>& GetModuleFactory() const { return m_moduleFactory; }
  const Strand& GetStrand() const { return m_strand; }
  bool IsOnStrand() const { return m_strand.running_in_this_thread(); }

 protected:
  CRemoteSupportSession(std::shared_ptr<oxshared::CGeneralSocket> socket,
                        std::shared_ptr<oxshared::CConnectParam> connectParam,
                        std::shared_ptr<IRSModuleFactory> moduleFactory,
                        const RemoteSupportSessionCollaborators& collaborators = {});

  // The state machine's single entry point (on the strand): stores the state,
  // tells the other processes and the hub and runs the new state's entry
  // action. Returns the state before.
  std::uint32_t setState(std::uint32_t newState);
  bool Received_SessionTeardown();
  bool Received_SessionEnd();
  void SendSessionTeardownResponse();
  void SendSessionEnd();
  // Watchdog expiries.
  void TimerCallbackSessionSetup();
  void TimerCallbackSessionEnd();
  // The stream ID of the type: true when it has one; false when the command
  // was cached or dropped.
  bool GetStreamIDForStreamTypeWithCaching(std::uint32_t streamType, std::int32_t& streamId,
                                           const oxhelper::BCommand& command);
  // Puts the stream ID into the command and writes it to the socket.
  void SendBCommand(oxhelper::BCommand command, std::int32_t streamId);
  // The participant manager's answer to the registration of `streamType`.
  void StreamRegisteredCallback(const oxhelper::BCommand& answer,
                                oxclientbase::CBCommandCallback::ECallbackResult result, std::uint32_t streamType);

  // The participant that asked for the session (on the strand): from then on
  // a command that names another source participant is dropped.
  void SetSessionPartner(const oxhelper::ParticipantIdentifier& partner) { m_sessionPartner = partner; }

  // Written by the subclass when the partner asks for the session.
  void SetNegotiatedProtocolVersion(std::int32_t version) { m_negotiatedVersion.store(version); }
  void SetNegotiatedFlags(std::uint64_t flags) { m_negotiatedFlags.store(flags); }
  // The device side's profile: the local and the effective profile.
  void SetLocalAccessControls(const oxclientbase::RCAccessControl& profile);

  const RemoteSupportSessionCollaborators& GetCollaborators() const { return m_collaborators; }

  // Runs `work` with this session on the strand: at once when called there,
  // else posted (holding the session weakly).
  template <typename Work>
  void RunOnStrand(Work work) {
    if (IsOnStrand()) {
      work(*this);
      return;
    }
    boost::asio::post(m_strand, [weak = weak_from_this(), work = std::move(work)]() mutable {
      if (const std::shared_ptr<CRemoteSupportSession> self = weak.lock()) work(*self);
    });
  }

 private:
  struct Watchdog {
    std::shared_ptr<oxhelper::RecurringTimer> timer;
    // Counts the timers: an expiry of a timer stopped or replaced since is ignored.
    std::uint64_t generation = 0;
  };

  void SendRSCommandOnStrand(const oxhelper::BCommand& command, std::uint32_t streamType);
  void DispatchReceived(const CommandPtr& command);
  void StartWatchdog(Watchdog CRemoteSupportSession::*watchdog, std::int64_t microseconds,
                     void (CRemoteSupportSession::*callback)());
  void StopWatchdog(Watchdog CRemoteSupportSession::*watchdog);
  void OnWatchdogExpired(Watchdog CRemoteSupportSession::*watchdog, std::uint64_t generation,
                         void (CRemoteSupportSession::*callback)());
  // The set-up watchdog's box, unless the one it showed before on the channel still shows.
  static void ShowSetupTimeoutBox(const std::shared_ptr<oxshared::INetworkSideChannel>& channel);
  // Stream 14's cache overflowed: the session ends, as on a failed socket.
  void EndOnFailure();
  void LogDroppedCommands();
  void RegisterStream(std::uint32_t streamType);

  const RemoteSupportSessionCollaborators m_collaborators;
  const std::shared_ptr<oxshared::CGeneralSocket> m_socket;
  const std::shared_ptr<IRSModuleFactory> m_moduleFactory;
  Strand m_strand;

  std::atomic<std::int32_t> m_negotiatedVersion{0};
  std::atomic<std::uint64_t> m_negotiatedFlags{0};
  std::atomic<std::int32_t> m_teardownReason{0};

  mutable std::mutex m_accessMutex;  // the profiles and the received flag
  bool m_accessControlsReceived = false;
  oxclientbase::RCAccessControl m_localAccessControls{oxclientbase::RCAccessControl::FullAccess};
  oxclientbase::RCAccessControl m_remoteAccessControls{oxclientbase::RCAccessControl::FullAccess};
  oxclientbase::RCAccessControl m_effectiveAccessControls{oxclientbase::RCAccessControl::FullAccess};

  mutable std::mutex m_pendingMutex;
  std::vector<std::uint8_t> m_pendingRequests;

  std::mutex m_unclaimedMutex;
  UnclaimedStreamCommandReceiver m_unclaimedReceiver;  // under m_unclaimedMutex

  mutable std::mutex m_streamMutex;
  std::map<std::uint32_t, StreamMetaData> m_streams;

  std::mutex m_watchdogMutex;  // the two watchdogs
  Watchdog m_setupWatchdog;
  Watchdog m_endWatchdog;

  // Set while a read of the socket is posted and has not begun.
  std::atomic<bool> m_readPosted{false};
  // On the strand: stream 14 was asked for (once, on the participant
  // manager's synchronisation, whether it came before or after this session
  // listened).
  bool m_remoteSupportStreamAsked = false;
  // On the strand: the participant that asked for the session, and the
  // commands of other participants dropped.
  oxhelper::ParticipantIdentifier m_sessionPartner;
  std::uint64_t m_foreignCommands = 0;
  void AskForRemoteSupportStream();
  boost::signals2::scoped_connection m_socketConnection;
  boost::signals2::scoped_connection m_newStreamConnection;
  boost::signals2::scoped_connection m_subscriptionConnection;
};

}  // namespace oxremotesupport
