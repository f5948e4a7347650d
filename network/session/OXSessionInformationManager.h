#pragma once
// The process-wide table of session records, keyed by the 32-bit session ID
// that the GUI side and the network side share. It creates records with their
// members, finds them by session ID or meeting number, lists the records of
// one operating-system session, ends all sessions, starts and stops the two
// accept servers for direct connections on the local network, and owns the
// operating-system session control.
//
// The table holds weak references only: the session's creator and its remote
// session's handlers keep a record alive. An entry stays (expired) until
// CloseAll empties the table, so that an ended session is found, empty.
// One mutex guards the table; lists are copied out and worked on after it is
// released.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/settings/IMachineSettingsServices.h"
#include "network/session/OXSessionInfoInitializer.h"

namespace oxnetwork {

class CTerminalServer;
class OSSessionControl;
class OXSessionInformation;

// An accept server for direct connections, as the manager holds it.
class ILanAcceptServer {
 public:
  virtual ~ILanAcceptServer() = default;
};

// The process's accept servers: creates one on an address and port (each
// accepted connection gets a new session record and a local-network routing
// handler) and keeps it in the process's list.
class IAcceptServerRegistry {
 public:
  virtual ~IAcceptServerRegistry() = default;
  // A server on an IPv6 address listens on IPv6 only. Throws an exception of
  // the program's family when it cannot listen.
  virtual std::shared_ptr<ILanAcceptServer> CreateAcceptServer(const boost::asio::ip::address& address,
                                                               std::uint16_t port) = 0;
  // Stops one server and removes it from the list.
  virtual void StopAcceptServer(const std::shared_ptr<ILanAcceptServer>& server) = 0;
  virtual void StopAllAcceptServers() = 0;
  virtual void ClearAcceptServers() = 0;
};

class OXSessionInformationManager : public ILanAcceptServers,
                                    public std::enable_shared_from_this<OXSessionInformationManager> {
 public:
  static constexpr std::uint16_t kLanPort = 5938;

  struct Options {
    // The process's table when null.
    CTerminalServer* terminalServer = nullptr;
    // This platform's initializer when empty.
    SessionInitializerFactory initializers;
    // None: the accept servers cannot be started.
    std::shared_ptr<IAcceptServerRegistry> acceptServers;
  };

  // A manager with its OS session control (tests; the process uses GetInstance).
  static std::shared_ptr<OXSessionInformationManager> Create(Options options);
  // The process's manager, made once on first use; registered as the machine
  // settings' LAN accept servers.
  static std::shared_ptr<OXSessionInformationManager> GetInstance();

  OXSessionInformationManager(const OXSessionInformationManager&) = delete;
  OXSessionInformationManager& operator=(const OXSessionInformationManager&) = delete;
  ~OXSessionInformationManager() override;

  virtual void CreateOSSessionControl();
  std::shared_ptr<OSSessionControl> GetOSSessionControl() const;
  CTerminalServer& GetTerminalServer() const { return m_terminalServer; }

  // A requested ID of 0 or one already in the table gives a fresh random one.
  std::shared_ptr<OXSessionInformation> CreateSessionInformation(std::uint32_t requestedId, std::uint8_t creationFlag,
                                                                 bool noParticipantManager);
  // (record, found); a gone record is found, empty.
  std::pair<std::shared_ptr<OXSessionInformation>, bool> FindSessionByOXSessionID(std::uint32_t sessionId);
  std::pair<std::shared_ptr<OXSessionInformation>, bool> FindSessionByOXMeetingID(std::int32_t meetingNumber);
  // The live records of the OS session (-1: all), in ascending ID order.
  std::vector<std::shared_ptr<OXSessionInformation>> GetSessions(std::int32_t osSession);
  void EndAllSessions(std::int32_t reason);
  std::int32_t CountRunningSessions();
  void SessionEnded(std::int32_t osSession);

  // Stops the accept servers, then empties the table.
  void CloseAll();
  // The two halves of CloseAll, for the network start.
  void StopAllAcceptServers();
  void ClearSessionTable();
  void ReleaseAcceptServers();

  // ILanAcceptServers
  void CreateLanAcceptServer() override;
  void RemoveLanAcceptServer() override { StopLanAcceptServers(); }
  void StopLanAcceptServers();

  void SetAcceptServerRegistry(std::shared_ptr<IAcceptServerRegistry> registry);
  bool HasAcceptServerRegistry() const { return AcceptServers() != nullptr; }
  // The one address the LAN servers listen on (a program given a loopback
  // address); none: the IPv6 and the IPv4 any-address. Applies to servers
  // started afterwards.
  void SetLanListenAddress(std::optional<boost::asio::ip::address> address);
  // The number of table entries, expired ones included.
  std::size_t GetTableSize() const;

 protected:
  explicit OXSessionInformationManager(Options options);

 private:
  std::uint32_t ReserveSessionID(std::uint32_t requestedId, const std::shared_ptr<OXSessionInformation>& record);
  std::shared_ptr<IAcceptServerRegistry> AcceptServers() const;
  void StartLanAcceptServer(const boost::asio::ip::address& address, const wchar_t* family,
                            std::weak_ptr<ILanAcceptServer>& slot);

  CTerminalServer& m_terminalServer;
  SessionInitializerFactory m_initializers;
  std::shared_ptr<OSSessionControl> m_osSessionControl;
  std::map<std::uint32_t, std::weak_ptr<OXSessionInformation>> m_table;
  mutable std::mutex m_tableMutex;
  std::weak_ptr<ILanAcceptServer> m_ipv6Server;
  std::weak_ptr<ILanAcceptServer> m_ipv4Server;
  mutable std::mutex m_acceptMutex;
  std::shared_ptr<IAcceptServerRegistry> m_acceptServers;
  std::optional<boost::asio::ip::address> m_lanListenAddress;
};

}  // namespace oxnetwork
