#pragma once
// A keep-alive server for tests (version 3): it listens on 127.A.B.4 (port 0
// unless told otherwise; 5938 where the device must take the protocol from
// the port), accepts the device's keep-alive connections and
// plays the server's side of them, recording every frame in the FrameLog.
//
// What it checks: the device's first command is CMD_IDENTIFY (10) with a
// 32-byte record, the second CMD_REQUESTKEEPALIVE2 (40) whose body is
// 01 00 00 00 FF FF FF FF and 16 zero bytes. A deviation is noted in the log
// as "problem: ..." and listed by Problems().
//
// What it infers (nothing fixes the server's side; kept minimal):
// - Its own CMD_IDENTIFY: a 32-byte record of eight uint32 LE words: its
//   client ID, 0, 0, major version 2, minor version 41, flags 0x10 (router
//   commands; 0x14 with V2 numbering; none with routerCommandFlag false), 0, 0.
//   Sent when the device's identify arrives, later on demand, or never.
// - The router ping arrives as CMD_BUDDY (46): a 24-byte routing header, then a
//   parameter command of class 3, type 35 with 1 = 1. The answer (pong) is a
//   bare parameter command of class 3, type 35 {1: 2, 4: hop list} in a
//   CMD_BUDDY without routing header; the hops are the device's list followed
//   by the peer's ID unless the test chooses them. Switches: answer, stay
//   silent, hold the answer until ReleasePongs, or answer with a hop list
//   that does not parse. Other buddy commands (routing kind not 0) are only
//   recorded.
// - Router commands (CMD_ROUTERCMD, 60): a command for the peer's own ID or a
//   service ID (4, 6, 7, 9-12) is reassembled and recorded, and acknowledged
//   with an RCmd Ack (class 11, type 1 {3: result 1, 1: command number of the
//   last piece, 2: target}) sent from the target to the sender when its flags
//   carry 4. A piece for the ID of another connected client (as that client
//   identified itself) is forwarded to it unchanged; the acknowledgement is
//   then that client's. A last piece for an unknown ID is answered, when its
//   flags carry 8, with an RCmd NoRoute (class 11, type 2 {1: command
//   number, 2: target}) from the peer's ID.
// - The router-time service (version 2) at ID 15: a router command of class
//   11, type 3 is answered with an RCmd Ack {1: command number, 2: 15, 3: the
//   result (1), 4: a serialised command of class 11, type 3 whose parameter 1
//   is the time "YYYYMMDDTHHMMSS" in UTF-16LE with its 2-byte terminator}. The
//   inner command's type and class are inferred (the request's); the time is
//   the peer's clock in UTC unless the test sets the text; the test may also
//   set the result or keep the service silent. Other commands to ID 15 are
//   acknowledged as for any service.
// - Router services of a test (SetService): every router command addressed to
//   the service's ID reaches the test's function once reassembled; its answer
//   goes back from that ID as the time service's does, RCmd Ack {1: command
//   number, 2: service ID, 3: 1, 4: the answer}. A function that answers
//   nothing leaves the command to the plain acknowledgement. The time service
//   is such a service at 15 (SetService there replaces it). A service may
//   have a step that runs once its answer is on its way (what it sends then
//   follows the answer on the connection).
// - A service's own router commands to a device (SendRouterCommandToDevice),
//   on the newest connection of that device, numbered as the peer's own.
// - CMD_ENDSESSION (53) is answered with CMD_DISCONNECT (13) whose body is the
//   peer's ID (4 bytes); with V2 numbering the answer carries the
//   acknowledgement of everything received.
// - Keep-alive beeps (27) are answered with beeps.
// - What the master sends over the channel, on demand: CMD_NEW_MASTERLOGIN
//   (45: int32 wait in ms, optionally int32 flags), bare buddy commands
//   (CMD_BUDDY 46, no routing header, cut into pieces of 32728 bytes), sealed
//   buddy commands (CMD_BUDDY_ENCRYPTED 49) and route requests (50 plain, 52
//   sealed; parameters 1-12). Sealing, in one of two forms:
//     AES: per piece of at most 31744 plain bytes, zero-padded to 16, the
//       CRC-32 (LE) of the padded piece, then the piece under AES-128-CBC with
//       a zero IV and the buddy session key, no further padding;
//     RSA: PKCS #1 v1.5 blocks (least significant byte first) to the public
//       key the device uploaded at the master (SetDevicePublicKey), 255 blocks
//       (32640 bytes) per piece.
//   The log-file request is a bare buddy command of type 31 with 7 = 11.
//   The master message is a bare buddy command of type 31 with 7 = 6 and
//   30 = 1 (a message, mode 1); with `masterMessage` the peer sends it on
//   each channel as it comes up (the device's CMD_REQUESTKEEPALIVE2) and
//   notes "keep-alive: master message sent to ID".
// - Granted routes (fifth version): a route the master granted (the master
//   peer's `onGrant`) is relayed to the partner asked for, on the connection
//   whose device identified as that partner, as a route request (50, or 52
//   sealed when asked): {1: the partner, 2: the requester, 3: the router,
//   5: the route value, 8: the start data the test sets, 10: the requester's
//   signature key blob at the master, 12: the DNS name}. Inferred: the relay
//   goes out before the master's answer to the requester, on the partner's
//   newest connection; the route value is sent as the action (5).
// - The device's buddy commands to the master (46 and 49, each with the
//   24-byte routing header in front) are reassembled: a plain piece of 32744
//   bytes, an RSA piece of 32640 bytes (to the test master's exchange key) and
//   an AES piece of 31744 plain bytes continue in the next one. The buddy
//   session key is parameter 43 of the device's command of type 4; AES pieces
//   before it are problems. Inferred: the router pings are buddy commands of
//   class 3, type 35 with 1 = 1; everything else is for the master.

#include "tests/peers/wire/FrameLog.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerConnection.h"
#include "tests/peers/wire/PeerServer.h"
#include "tests/peers/wire/WireBCommand.h"

#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peers {

class KeepAlivePeer {
 public:
  enum class PingAnswer { Answer, Silent, Late, MalformedHops };

  struct Options {
    std::uint8_t host = 4;
    std::uint16_t port = 0;
    std::uint32_t clientId = 1234567;
    bool identify = true;           // false: identifies only on SendIdentify
    bool routerCommandFlag = true;  // false: identify flags without 0x10
    bool numbered = false;          // V2 frames with numbering, flag 0x4 announced
    PingAnswer pingAnswer = PingAnswer::Answer;
    std::optional<std::vector<std::int32_t>> hops;  // the hop list of every pong
    bool answerBeeps = true;
    // Connections from these addresses come through the HTTP tunnel (their beeps go unanswered).
    std::vector<boost::asio::ip::address> tunnelAddresses;
    // Connections end their side when the device ends its stream (a server's way).
    bool endWithTheDevice = false;
    // Each channel that comes up gets the master message.
    bool masterMessage = false;
  };

  // The router-time service's answers.
  struct TimeService {
    std::optional<std::string> text;  // the time text; none: the peer's clock now
    std::chrono::system_clock::duration clockOffset{0};  // added to the peer's clock
    std::uint32_t result = 1;
    bool silent = false;
  };
  static constexpr std::uint32_t kTimeServiceId = 15;

  struct RouterCommand;
  // The answer's data for a command to the service; none: no service answer.
  using Service = std::function<std::optional<WireBytesT>(const RouterCommand& command)>;
  // Runs after the answer to a command of the service went out.
  using AfterReply = std::function<void(const RouterCommand& command)>;

  struct RouterCommand {
    std::uint64_t connection = 0;
    std::uint16_t kind = 0;
    std::uint32_t sender = 0;
    std::uint32_t target = 0;
    std::uint32_t number = 0;  // of the last piece
    std::uint16_t flags = 0;   // of the last piece
    WireBytesT payload;
  };

  static constexpr std::uint16_t kIdentify = 10;
  static constexpr std::uint16_t kDisconnect = 13;
  static constexpr std::uint16_t kTimeout = 25;
  static constexpr std::uint16_t kRequestKeepAlive2 = 40;
  static constexpr std::uint16_t kRouteCmdToClient = 44;
  static constexpr std::uint16_t kNewMasterLogin = 45;
  static constexpr std::uint16_t kBuddy = 46;
  static constexpr std::uint16_t kBuddyEncrypted = 49;
  static constexpr std::uint16_t kRequestRouteBuddy = 50;
  static constexpr std::uint16_t kRequestRouteEncrypted = 52;
  // Largest data of one carrier command from the master.
  static constexpr std::size_t kMaxBuddyPiece = 32728;
  static constexpr std::size_t kMaxAesPlainPiece = 31744;
  static constexpr std::size_t kMaxRsaPiece = 32640;
  // Largest piece of a plain buddy command from the device (behind its header).
  static constexpr std::size_t kMaxDeviceBuddyPiece = 32744;
  static constexpr std::uint16_t kEndSession = 53;
  static constexpr std::uint16_t kRouterCmd = 60;

  enum class Sealing { Aes, Rsa };
  using SessionKeyT = std::array<std::uint8_t, 16>;

  // A route request's parameters (0 or empty: the parameter is left out,
  // except 1 and 2, which are always written).
  struct RouteRequest {
    std::uint32_t source = 0;        // 1
    std::uint32_t remote = 0;        // 2
    std::u16string router;           // 3
    std::int32_t access = 0;         // 4
    std::int32_t actionId = 0;       // 5
    std::u16string text;             // 6
    std::uint32_t accountId = 0;     // 7
    WireBytesT startData;            // 8
    WireBytesT sessionData;          // 10
    std::optional<std::int32_t> tsUser;  // 11
    std::string dnsName;             // 12
  };

  // A buddy command of the device, reassembled.
  struct DeviceBuddy {
    std::uint64_t connection = 0;
    std::uint16_t type = 0;  // of the carrier commands (46 or 49)
    std::optional<Sealing> sealing;
    WireBytesT routingHeader;  // of the first piece
    std::size_t pieces = 0;
    WireBCommand command;
  };

  KeepAlivePeer(LoopbackBlock& block, Options options, std::shared_ptr<FrameLog> log = std::make_shared<FrameLog>());
  KeepAlivePeer(const KeepAlivePeer&) = delete;
  KeepAlivePeer& operator=(const KeepAlivePeer&) = delete;
  ~KeepAlivePeer();

  bool Listening() const { return server_->Listening(); }
  boost::asio::ip::tcp::endpoint Endpoint() const { return server_->Endpoint(); }
  const std::shared_ptr<FrameLog>& Log() const { return log_; }
  std::uint32_t ClientId() const { return options_.clientId; }

  // The index-th accepted connection (from 0) once it is there; empty after the time-out.
  std::shared_ptr<PeerConnection> WaitForConnection(std::size_t index,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::size_t ConnectionCount() const;

  // ---- on demand, on the index-th connection ----
  void SendIdentify(std::size_t index);
  // A command cut into pieces of pieceData bytes, `lastFlags` (4, 8) added to the last piece.
  void SendRouterCommand(std::size_t index, std::uint16_t kind, std::uint32_t sender, std::uint32_t target,
                         const WireBytesT& payload, std::uint16_t lastFlags,
                         std::size_t pieceData = WireRouterHeader::kMaxPieceData);
  // CMD_ROUTE_CMD_TO_CLIENT: [uint32 client][uint8 inner type][uint8 0][uint16 length][data].
  void SendRouteCmdToClient(std::size_t index, std::uint32_t clientId, std::uint8_t innerType,
                            const WireBytesT& innerData);
  void SendTimeout(std::size_t index);
  // CMD_ENDSESSION (53): the server ends the device's channel (16-bit reason
  // after 2 bytes, as the device writes it).
  void SendEndSession(std::size_t index, std::uint16_t reason = 11);
  // A frame of any type and body (V1, or numbered V2 when the peer numbers).
  void SendFrame(std::size_t index, std::uint16_t type, const WireBytesT& body);
  void SendRaw(std::size_t index, const WireBytesT& bytes);
  void SendNewMasterLogin(std::size_t index, std::int32_t waitMs, std::optional<std::int32_t> flags = std::nullopt);
  // CMD_BUDDY: the bare command, cut into pieces of at most 32728 bytes.
  void SendBuddy(std::size_t index, const WireBCommand& command);
  // CMD_BUDDY_ENCRYPTED in the form asked for; false (nothing sent) without
  // the buddy session key or the device's public key.
  bool SendBuddyEncrypted(std::size_t index, const WireBCommand& command, Sealing sealing);
  // 50, or 52 sealed; false as above.
  bool SendRouteRequest(std::size_t index, const RouteRequest& request,
                        std::optional<Sealing> sealing = std::nullopt);
  // A route the master granted, relayed to the partner's device (see above).
  struct GrantedRoute {
    std::uint32_t requester = 0;       // ID1
    std::uint32_t partner = 0;         // ID2
    std::int32_t routeValue = 0;       // C
    std::string router;
    std::string dnsName;
    WireBytesT requesterSignatureKey;  // the requester's blob at the master
    WireBytesT startData;              // 8
  };
  // False (nothing sent) when no connection's device is the partner, or as
  // SendRouteRequest.
  bool RelayGrant(const GrantedRoute& grant, std::optional<Sealing> sealing = std::nullopt);
  // The log-file request (type 31, 7 = 11, 3 = the request's number).
  void SendLogFileRequest(std::size_t index, std::int32_t requestNumber);
  // The master message (type 31, 7 = 6, 30 = 1).
  static WireBCommand MasterMessage();
  void SendMasterMessage(std::size_t index);
  static WireBCommand RouteRequestCommand(const RouteRequest& request);
  // Pieces of a sealed command as they go on the wire (carrier data).
  static std::vector<WireBytesT> SealAes(const WireBytesT& plain, const SessionKeyT& key);
  static std::optional<std::vector<WireBytesT>> SealRsa(const WireBytesT& plain, const WireBytesT& publicKeyBlob);

  // The public key blob the device uploaded at the master.
  void SetDevicePublicKey(const WireBytesT& blob);
  // The buddy session key the device sent; none before its type-4 command.
  std::optional<SessionKeyT> BuddySessionKey() const;
  void SetBuddySessionKey(const SessionKeyT& key);

  // Sends the pongs held back (PingAnswer::Late).
  void ReleasePongs();

  void SetTimeService(TimeService service);
  // Registers (empty function: removes) the service at a router ID. Called on
  // the peer's thread; it must not call back into the peer. The step after
  // its reply may send (SendRouterCommandToDevice).
  void SetService(std::uint32_t id, Service service, AfterReply afterReply = {});
  // A router command of `kind` from `sender` to the device, on the device's
  // newest connection, `lastFlags` on its last piece; the last piece's number
  // (the one the device's acknowledgement names), none without a channel of
  // the device.
  std::optional<std::uint32_t> SendRouterCommandToDevice(std::uint32_t device, std::uint16_t kind, std::uint32_t sender,
                                                         const WireBytesT& payload, std::uint16_t lastFlags);

  // ---- what it saw ----
  std::size_t PingCount() const;
  std::vector<RouterCommand> RouterCommands() const;
  std::vector<std::string> Problems() const;
  std::vector<DeviceBuddy> DeviceBuddyCommands() const;
  // Waits until this many device buddy commands were reassembled (a bound, not a measure).
  bool WaitForDeviceBuddyCommands(std::size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The client ID the index-th connection's device announced (0 before its identify).
  std::uint32_t DeviceId(std::size_t index) const;
  // Whether a connection that is still open belongs to the device.
  bool HasChannelOf(std::uint32_t device) const;

 private:
  // What a service answers: silent, the plain acknowledgement (no reply), or a reply.
  struct ServiceReply {
    bool silent = false;
    std::uint32_t result = 1;
    std::optional<WireBytesT> data;
    std::function<void()> then;
  };
  using InnerService = std::function<ServiceReply(const RouterCommand& command)>;

  struct Client {
    // The server owns the connection (and its socket on the server's service).
    std::weak_ptr<PeerConnection> connection;
    std::size_t framesIn = 0;
    std::uint32_t deviceId = 0;
    // Sender -> the payload collected so far.
    std::map<std::uint32_t, WireBytesT> partial;
    std::vector<WireBytesT> heldPongs;
    // The device's buddy command collected so far.
    std::optional<DeviceBuddy> buddy;
    WireBytesT buddyBytes;
  };

  void OnFrame(std::size_t index, const FrameRecord& frame);
  void OnRouterPiece(std::size_t index, const FrameRecord& frame);
  void OnBuddy(std::size_t index, const FrameRecord& frame);
  void OnDeviceBuddy(std::size_t index, const FrameRecord& frame);
  void Problem(const std::string& text);
  void Send(const std::shared_ptr<PeerConnection>& connection, std::uint16_t type, const WireBytesT& body);
  void SendRouterReply(const std::shared_ptr<PeerConnection>& connection, std::uint32_t sender,
                       std::uint32_t target, const WireBCommand& reply);
  std::shared_ptr<PeerConnection> ConnectionAt(std::size_t index) const;
  WireBytesT IdentifyRecord() const;
  ServiceReply AnswerTime(const RouterCommand& command);
  // The carrier data of a sealed command; none without the key it needs.
  std::optional<std::vector<WireBytesT>> Seal(const WireBytesT& plain, Sealing sealing) const;
  bool IsServiceTarget(std::uint32_t target) const;

  const Options options_;
  const std::shared_ptr<FrameLog> log_;

  mutable std::mutex mutex_;
  std::vector<Client> clients_;
  std::vector<RouterCommand> routerCommands_;
  std::vector<std::string> problems_;
  std::size_t pings_ = 0;
  std::uint32_t nextNumber_ = 0x10000;
  TimeService timeService_;
  std::map<std::uint32_t, InnerService> services_;
  mutable std::condition_variable changed_;
  std::vector<DeviceBuddy> deviceBuddies_;
  std::optional<SessionKeyT> buddySessionKey_;
  WireBytesT devicePublicKey_;
  // Last: its connections call into the members above until it is gone.
  std::unique_ptr<PeerServer> server_;
};

}  // namespace oxtest::peers
