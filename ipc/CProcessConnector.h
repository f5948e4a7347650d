#pragma once
// One end of a connection of the command channel between the GUI side and the
// network side. A connector carries whole commands in both directions, reports
// everything that happens to the connection through one event function, and
// holds what the two ends learn about each other: the peer's process id and
// type, its operating-system session, the device ID given to that session and
// the state of the channel authentication.
//
// The scalar fields are read and written from any thread (the owner's strand
// writes them, senders on other threads read them), so each is atomic. The
// event function and, in subclasses, the peer link are guarded by the link
// mutex; a connector never holds its link mutex while it takes another
// connector's.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/PlatformHelpers.h"

namespace CryptoPP {
class HashTransformation;
}

namespace oxhelper {

class BCommand;

// Process types of the channel: single bits, combined into masks.
namespace ProcessType {
inline constexpr std::uint32_t Network = 1;
inline constexpr std::uint32_t Gui = 2;
inline constexpr std::uint32_t Session = 4;
inline constexpr std::uint32_t ExternalApi = 16;
// The client process types 2, 4, 8, 16 and 32.
inline constexpr std::uint32_t ClientMask = 0x3E;
// Every known process type.
inline constexpr std::uint32_t AllKnown = 0xFCFFF;
// The hub's broadcast mask for notices about one process.
inline constexpr std::uint32_t HubBroadcast = 0xFCFFE;
}  // namespace ProcessType

// The MD5 state into which the handshake feeds a side's own challenge. The
// peer's proof is checked on a copy, so the state itself is never finished.
class ChannelAuthHash {
 public:
  ChannelAuthHash();
  ~ChannelAuthHash();
  ChannelAuthHash(const ChannelAuthHash&) = delete;
  ChannelAuthHash& operator=(const ChannelAuthHash&) = delete;

  void Update(const std::uint8_t* bytes, std::size_t length);
  // The digest of everything fed so far followed by `tail`; this object stays open.
  CByteArrayWrapper DigestWith(const std::uint8_t* tail, std::size_t length) const;

 private:
  mutable std::mutex m_mutex;
  std::unique_ptr<CryptoPP::HashTransformation> m_md5;
};

class CProcessConnector {
 public:
  enum EventFuncError : int {
    EventFuncError_DataAvailable = 0,
    EventFuncError_ConnectFailed = 1,
    EventFuncError_ReadFailed = 2,
    EventFuncError_Closed = 3,
    EventFuncError_ConnectionBroken = 4,
  };
  // Values of the authentication status.
  enum IPCAuthState : std::int32_t {
    IPCAuth_None = 0,
    IPCAuth_ChallengeSent = 1,
    IPCAuth_Authenticated = 2,
    IPCAuth_Failed = 3,
  };
  // Connection types.
  static constexpr int kConnectionTypeNone = 0;
  static constexpr int kConnectionTypeTcp = 1;
  static constexpr int kConnectionTypeIntraProcess = 2;

  using EventFunction = std::function<void(const std::weak_ptr<CProcessConnector>&, EventFuncError)>;
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  CProcessConnector(const CProcessConnector&) = delete;
  CProcessConnector& operator=(const CProcessConnector&) = delete;
  virtual ~CProcessConnector();

  // Hands a copy of the command to the peer; false when it cannot be delivered.
  virtual bool Send(const BCommand& command) = 0;
  // The next received command, empty when none is waiting.
  virtual std::shared_ptr<BCommand> ReceiveCommand() = 0;
  // Ends the connection; both ends hear EventFuncError_Closed.
  virtual void Stop() = 0;
  // Drops the event function and the peer; a reason other than 0 is first
  // reported to the own event function, once.
  virtual void CloseConnection(int reason) = 0;
  virtual int GetConnectionType() const = 0;
  // The strand on which this connector's events are delivered; empty when
  // there is none any more (follow-up work must then not be posted at all).
  virtual std::optional<Strand> GetStrand() const = 0;
  virtual bool IsRetryableError(int systemError) const;

  // IsRetryableError while the start-up phase lasts, false afterwards.
  bool ShouldRetryOnError(int systemError) const;

  WendrakeID GetWendrakeID() const { return m_wendrakeId.load(); }
  void SetWendrakeID(WendrakeID id) { m_wendrakeId.store(id); }
  std::int32_t GetProcessID() const { return m_processId.load(); }
  void SetProcessID(std::int32_t id) { m_processId.store(id); }
  std::uint32_t GetProcessType() const { return m_processType.load(); }
  void SetProcessType(std::uint32_t type) { m_processType.store(type); }
  // The operating-system session of the peer process; -1 while not set.
  std::int32_t GetSessionID() const { return m_sessionId.load(); }
  void SetSessionID(std::int32_t id) { m_sessionId.store(id); }
  bool IsDisconnectExpected() const { return m_disconnectExpected.load(); }
  void SetDisconnectExpected(bool expected) { m_disconnectExpected.store(expected); }
  std::int32_t GetIPCAuthStatus() const { return m_authStatus.load(); }
  void SetIPCAuthStatus(std::int32_t status) { m_authStatus.store(status); }
  ChannelAuthHash& GetAuthHash() { return m_authHash; }
  std::uint64_t GetBytesSent() const { return m_bytesSent.load(); }
  std::uint64_t GetBytesReceived() const { return m_bytesReceived.load(); }
  bool IsStopped() const { return m_stopped.load(); }
  bool IsInitResponsePending() const { return m_initResponsePending.load(); }
  void SetInitResponsePending(bool pending) { m_initResponsePending.store(pending); }
  void SetRetryOnConnectionErrors(bool retry) { m_startupPhase.store(retry); }

 protected:
  explicit CProcessConnector(EventFunction eventFunction);

  void SetSelf(const std::weak_ptr<CProcessConnector>& self) { m_self = self; }
  std::weak_ptr<CProcessConnector> GetSelf() const { return m_self; }
  // A copy of the event function, taken under the link mutex.
  EventFunction GetEventFunction() const;
  void SetStopped() { m_stopped.store(true); }
  void AddBytesSent(std::uint64_t count) { m_bytesSent.fetch_add(count); }
  void AddBytesReceived(std::uint64_t count) { m_bytesReceived.fetch_add(count); }

  // Guards m_EventFunction and a subclass's peer link.
  mutable std::mutex m_linkMutex;
  EventFunction m_EventFunction;

 private:
  std::weak_ptr<CProcessConnector> m_self;
  std::atomic<WendrakeID> m_wendrakeId{0};
  std::atomic<std::int32_t> m_processId{0};
  std::atomic<std::uint32_t> m_processType{0};
  std::atomic<std::int32_t> m_sessionId{-1};
  std::atomic<bool> m_disconnectExpected{false};
  std::atomic<std::int32_t> m_authStatus{IPCAuth_None};
  ChannelAuthHash m_authHash;
  std::atomic<std::uint64_t> m_bytesSent{0};
  std::atomic<std::uint64_t> m_bytesReceived{0};
  std::atomic<bool> m_stopped{false};
  std::atomic<bool> m_initResponsePending{true};
  std::atomic<bool> m_startupPhase{true};
};

}  // namespace oxhelper
