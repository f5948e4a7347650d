#pragma once
// A listening TCP socket on one local address and port that turns every
// accepted socket into an incoming connection of the port's protocol (5938:
// Tcp, 443: Port443, 5937: RouterMaster, 80: Http, 8080: HttpMetrics, 843:
// Flash, which throws; any other port listens without accepting), with its
// remote session made from the callbacks.
//
// Two limits guard the process: a connect rate per peer address (the DoS
// table: an address that reaches the connect limit within the interval is
// refused until its entry expires; refused connects keep counting) and a cap
// on the open connections of the port's class (the connection gauge, which
// counts both directions and the pending connection). Past the cap a non-HTTP
// server closes its listening socket and listens again one second later; an
// HTTP server still takes an address whose tunnel session runs.
//
// Accept errors never leave the server deaf: transient ones (an aborted
// connection, an interrupted call, a protocol error) accept again at once;
// running out of descriptors, buffers or memory, a failed re-open and any
// other error retry through the re-open timer after 1 s, 2, 4, ... up to
// 60 s, with one log line per kind of failure until an accept works again.
//
// The listener sets address reuse: without it Linux refuses to bind again
// while a connection it accepted is open, and the re-open after an overload
// would never listen again; on Linux the option lets no second listener
// share the port.
//
// The DoS table holds at most kDoSTableCapacity addresses: a new address
// while it is full evicts the entry that expires first, so that a peer with
// many addresses cannot lock every other partner out. An IPv6 peer counts by
// its /64 (a host takes any address of its network's prefix at will), an
// IPv4 peer, also one mapped into IPv6, by its address.
//
// Accept completions and timers run on the server's strand; the listening
// socket, the pending connection and the timers are also reached by Stop from
// any thread, under one mutex that no call-out runs under. A process-wide
// list holds the servers that CreateAcceptServer made.

#include "core/runtime/DeadlineTimer.h"
#include "transport/connection/ConnectCallbacks.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace oxasiolib {

class CTcpConnectionBase;

class CAcceptServer : public std::enable_shared_from_this<CAcceptServer> {
 public:
  // The most addresses the DoS table holds.
  static constexpr std::size_t kDoSTableCapacity = 65536;
  // The period of the DoS table's cleanup.
  static constexpr int kCleanupSeconds = 5;
  // The first and the longest pause before a failed listener is tried again.
  static constexpr int kFirstRetrySeconds = 1;
  static constexpr int kLongestRetrySeconds = 60;
  static constexpr int kBacklog = 128;

  // Connect counts per peer address, each with a window that a later connect
  // does not move. Not locked: the server guards it.
  class DoSTable {
   public:
    explicit DoSTable(std::size_t capacity = kDoSTableCapacity) : m_capacity(capacity) {}
    // Counts a connect of the address (as CountedAs) at `nowMs`; a new entry expires at
    // nowMs + windowMs. A new address in a full table first evicts the entry
    // that expires first. Returns the address's count, this connect included.
    std::uint32_t CountConnect(const boost::asio::ip::address& address, std::uint64_t nowMs, std::uint64_t windowMs);
    // What a peer address counts as: its /64 for IPv6, the IPv4 address
    // itself (also when mapped into IPv6).
    static boost::asio::ip::address CountedAs(const boost::asio::ip::address& address);
    // Removes every entry that expires at or before `nowMs`.
    void RemoveExpired(std::uint64_t nowMs);
    // The evictions since the last call.
    std::size_t TakeEvicted();
    std::size_t Size() const { return m_entries.size(); }

   private:
    struct Entry {
      boost::asio::ip::address address;
      std::uint64_t expiry;
      std::uint32_t count;
    };
    struct ByAddress {};
    struct ByExpiry {};
    using Entries = boost::multi_index_container<
        Entry,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_unique<boost::multi_index::tag<ByAddress>,
                                               boost::multi_index::member<Entry, boost::asio::ip::address,
                                                                          &Entry::address>>,
            boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByExpiry>,
                                                   boost::multi_index::member<Entry, std::uint64_t, &Entry::expiry>>>>;

    const std::size_t m_capacity;
    Entries m_entries;
    std::size_t m_evicted = 0;
  };

  // A server listening on exactly the address and port, in the process-wide
  // list. Throws CException "SSL deactivated" for 5936, "Flash Not
  // implemented" for 843 and "Accept server could not be started: " with the
  // system's text when the socket cannot be opened, bound or listened on.
  // The re-open and cleanup timers come from `timers` (the seam's default
  // when empty), and the connect windows run on its clock.
  static std::shared_ptr<CAcceptServer> CreateAcceptServer(const boost::asio::ip::address& address,
                                                           std::uint16_t port, const ConnectCallbacks& callbacks,
                                                           const oxhelper::DeadlineTimerFactory& timers = {});
  // Stops the server and removes it from the list.
  static void StopAcceptServer(const std::shared_ptr<CAcceptServer>& server);
  // Stops every server of the list (they stay in it).
  static void StopAllAcceptServers();
  // Empties the list.
  static void ClearAcceptServers();
  static std::size_t GetAcceptServerCount();

  CAcceptServer(const CAcceptServer&) = delete;
  CAcceptServer& operator=(const CAcceptServer&) = delete;
  ~CAcceptServer();

  // Closes the listening socket and the pending connection and cancels the
  // timers; pending accepts complete as cancelled. Any thread; a second
  // call does nothing.
  void Stop();

  const boost::asio::ip::address& GetAddress() const { return m_address; }
  std::uint16_t GetPort() const { return m_port; }
  int GetProtocol() const { return m_protocol; }
  // The port the socket listens on (the chosen one for port 0); 0 while closed.
  std::uint16_t GetListeningPort() const;
  bool IsListening() const;
  std::size_t GetDoSTableSize() const;

 private:
  struct PortEntry;
  static std::optional<PortEntry> LookUpPort(std::uint16_t port);

  CAcceptServer(const boost::asio::ip::address& address, std::uint16_t port, int protocol, int portClass,
                const ConnectCallbacks& callbacks, const oxhelper::DeadlineTimerFactory& timers);

  void ConnectSettings(const wchar_t* maxKey, const wchar_t* limitKey);
  // Opens, binds and listens; throws boost::system::system_error.
  void Start();
  void CreateNextConnection();
  void StartAccept();
  void HandleAccept(const boost::system::error_code& error, const std::shared_ptr<CTcpConnectionBase>& connection);
  bool CheckOverloadAcceptConnection(const std::shared_ptr<CTcpConnectionBase>& connection);
  void RejectConnection(const std::shared_ptr<CTcpConnectionBase>& connection);
  // Closes the listener (after the overload, with the log lines) and arms the re-open.
  void CloseForReopen(const boost::posix_time::time_duration& delay);
  void ArmReopen(const boost::posix_time::time_duration& delay, bool reopenSocket);
  void HandleReopen(const boost::system::error_code& error, bool reopenSocket);
  // Logs a failure once per kind until an accept works again; the next retry pause.
  boost::posix_time::time_duration NoteFailure(const boost::system::error_code& error, const wchar_t* what);
  void ArmCleanup();
  void CleanupDoSTable();
  std::int64_t OpenConnections() const;

  const boost::asio::ip::address m_address;
  const std::uint16_t m_port;
  const int m_protocol;
  const int m_portClass;
  const ConnectCallbacks m_callbacks;
  boost::asio::io_context& m_io;
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
  // The timers and the clock of the connect windows.
  const oxhelper::DeadlineTimerFactory m_timers;

  // Guards the listening socket, the pending connection, the timers and the flag.
  mutable std::mutex m_mutex;
  boost::asio::ip::tcp::acceptor m_acceptor;
  std::shared_ptr<CTcpConnectionBase> m_pending;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_reopenTimer;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_cleanupTimer;
  bool m_stopped = false;

  // On the strand.
  boost::asio::ip::tcp::endpoint m_peer;
  int m_retrySeconds = kFirstRetrySeconds;
  std::optional<boost::system::error_code> m_loggedFailure;

  mutable std::mutex m_dosMutex;
  DoSTable m_dosTable;

  std::atomic<int> m_maxConnections{0};
  std::atomic<bool> m_disableNagle{true};
  std::atomic<int> m_dosIntervalSeconds{300};
  std::atomic<int> m_connectLimit{1000};
  std::vector<boost::signals2::scoped_connection> m_settingConnections;
};

}  // namespace oxasiolib
