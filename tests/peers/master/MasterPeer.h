#pragma once
// A master server for the tests (first version), on the peer kit: it listens
// on 5938 of its own address in the test's loopback block, takes one request
// (CMD_MASTERCOMMAND, 18) per connection and answers it (CMD_MASTERRESPONSE,
// 19) in the frame version the device used; it answers CMD_PING (16) with
// CMD_PINGOK (17), whose body the test may set.
//
// Requests are split at the first "&Binary=": the text before it (UTF-8) into
// key=value pairs at "&" (the device turns "&" in values into "_"), the bytes
// after it are the attachment. Every request is recorded (a long-running
// master keeps only the newest, see KeepAtMost).
//
// The peer's own thread takes the frames as the connections hand them over
// and sleeps until the next frame, the next delayed answer or its end.
//
// Functions ("f"): "Reg" registers a new account (IDs from 100000001, a random
// IC) and answers "0@<id>:<ic>+<midv>+<aguid>" with the request's "midv" and
// "aguid"; "Login" answers "UNKNOWN" for an ID not in the account table, else
// "0@" and "_"-separated segments: segment 4 "2" (connect to the keep-alive
// server), segment 6 the keep-alive server's host:port, segment 7 the key hash
// (below), segment 22 the further keep-alive servers the test lists (hosts,
// comma-separated). Any other function is answered "0@OK". Per function the test may
// override the answer: its text, its code, its command type, a delay, silence,
// or closing the connection instead.
//
// Keys (third version), per account: "SetPublicKey" and "SetSignatureKey"
// store the uploaded blob for the request's "id" (the sender's own client ID)
// and answer "0@OK"; "GetPublicKey" and "GetSignatureKey" answer "0@OK&Binary="
// and the blob stored for the request's "ClientID", the account asked about.
// The test may set an account's blobs itself (a partner that never uploads).
// The login's segment 7 is the CRC-32 of the public key blob of the login's
// "id" (0 before an upload). An encrypted request (29) is decrypted with the
// test master's exchange key (key set 1, the private halves under
// tests/peers/keys/) and verified with the signature key of the "id" inside
// it, then answered like a plain one, as an encrypted answer (30) to that
// account's public key, signed with the test master's signature key (or, when
// the test asks, with another key). A 29 that does not decrypt or verify is
// recorded (verified false) and not answered. This peer never uses the
// device's key pairs, only the blobs it was sent or given.
//
// Routes (fourth version): "RequestRoute2" is answered from the route table
// the test sets (SetRoutes). When the table's `reachable` says the request's
// "ID2" has a keep-alive channel, the answer is
// "CONNECT@<router>_A_B_C_J_E0__I_D_F_G_H___<dns>": the router the table
// names (the router peer's address), C the route value, counted up from the
// table's first value for each grant, J the "ID2" asked for, the rest as set;
// the grant is then handed to the table's `onGrant` (a keep-alive peer sends
// the partner's route request from there). Otherwise "NOROUTE_" and the
// table's reason. Without a table "RequestRoute2" is answered "OK" like any
// other function. "ServerUnavailable" is answered "OK".
//
// Instant support (fifth version): "RequestInstantSupport" is answered from
// the table the test sets (SetInstantSupport): with a router,
// "CONNECT@<router>___C_<dns>" (segments 2 and 3 empty, C the route value, 5
// the DNS name), or, for a request whose "SupportSessionFlags" has bit 0
// (extended), "CONNECT@<router>_A_B_C__E0__I_D_F_G_H___<dns>"; either with
// the table's meta data (a command carrying 203 to 229) as the binary part.
// Without a router "NOROUTE_" and the table's reason. When the table has a
// `grant` function, the peer first hands it the grant it would give (the
// requester's "id", the "SupportSessionID" asked for, the route value counted
// up from the table's for each grant): true answers with the route as above,
// false with "NOROUTE_" and the reason. Without a table it is answered "OK"
// like any other function.
//
// Meetings (sixth version): "ConnectToMeeting" is answered from the table
// the test sets (SetMeetings): a request for "SPECIAL_ID_NEW_MEETING" gets a
// new meeting (numbers counted up from the table's first) and makes the
// requester its host, so does a request naming an account ("AccountID"); a
// request for a meeting the peer knows (one it made or the table lists)
// joins it. A meeting the table lists with a password is joined only by a
// request whose "Salt" S and binary part carry the key of that password
// (PBKDF2-HMAC-SHA-1 over its UTF-16LE form, salt SHA-1 of S as 4 bytes
// little-endian, 1000 rounds, 32 bytes; the peer's own code). The answer is
// "CONNECT@<router>_A_D_C_m<number>_K_E_F_G_L_H__M_<dns>": K 1 for the host,
// else 0; C the route value counted up per answer; L the request's salt
// (0 without one). An unknown meeting gets "NOROUTE_" and the table's
// reason, a wrong key "NOROUTE_" and the password reason; a table without a
// router answers every request "NOROUTE_" and the reason. Without a table
// "ConnectToMeeting" is answered "OK" like any other function.
//
// Inferred, not fixed by anything the device relies on: the numbers A to H,
// the route values counted from 7, the DNS name and the reason of the route
// table, route segments 7, 13 and 14 left empty, the grant relayed to the
// partner before the answer goes out; the ID and IC ranges, login segments 1
// ("1"), 2 ("0"), 3 (empty), 5 (the gateway name "master1"), 8 to 23 (empty
// or 0), the "OK" answer of other functions (also "PingClient"),
// "UNKNOWN" for a key of an account that has none.
//
// UDP (seventh version): login segments 12 and 13 name the two ping
// destinations the test sets (SetPingDestinations). "GetUDPConnectivity" is
// answered from the test's lookup (SetUdpConnectivity, a ping destination's
// record) for the request's "ClientID" and "ThreadID":
// "<address>:<port>+<byte1>:<byte2>:<value1>+<value2>"; "UNKNOWN" without a
// lookup or when it knows none.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/wire/FrameLog.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerServer.h"

namespace oxtest::peers {

class MasterPeer {
 public:
  static constexpr std::uint16_t kMasterPort = 5938;
  static constexpr std::uint32_t kFirstAccountId = 100000001;

  struct Override {
    std::optional<std::string> text;   // the answer text after "<code>@"
    std::optional<std::int32_t> code;  // the code before "@" (0 otherwise)
    std::chrono::milliseconds delay{0};
    bool silence = false;              // never answer
    bool close = false;                // close the connection instead of answering
    std::uint16_t responseType = 19;   // 30 sends the answer bytes as an encrypted answer
    bool plain = false;                // answers an encrypted request (29) in plain text (19)
  };
  struct Request {
    std::uint64_t connection = 0;
    std::uint16_t type = 0;
    std::string text;
    std::map<std::string, std::string> parameters;
    std::vector<std::uint8_t> binary;
    bool hasBinaryMarker = false;
    bool verified = false;  // an encrypted request that decrypted and verified
  };
  struct Account {
    std::uint32_t id = 0;
    std::uint32_t ic = 0;
  };
  // A route the peer granted.
  struct Grant {
    std::uint32_t id1 = 0;  // the requester
    std::uint32_t id2 = 0;  // the partner asked for
    std::int32_t routeValue = 0;
    std::string router;
    std::string dnsName;
  };
  struct Routes {
    std::string router;
    std::int32_t timeoutSeconds = 600;  // A
    std::int32_t legacyWord = 50000;    // B
    std::int32_t firstRouteValue = 7;   // C of the first grant
    std::string undividedMode = "150123";  // E0
    bool flagI = true;
    std::int32_t smallD = 3;
    std::int32_t numberF = 11;
    std::int32_t numberG = 12;
    std::string textH = "H1";
    std::string dnsName;
    std::string noRouteReason;
    std::function<bool(std::uint32_t id2)> reachable;
    std::function<void(const Grant&)> onGrant;
  };

  // A route for a session code the peer would grant.
  struct InstantSupportGrant {
    std::uint32_t requester = 0;
    std::string sessionCode;  // the request's "SupportSessionID" as sent
    std::int32_t routeValue = 0;
    std::string router;
    std::string dnsName;
  };
  // The answers of "RequestInstantSupport" (see above).
  struct InstantSupport {
    std::string router;  // none: no route
    std::string noRouteReason = "SessionCodeUnknown";
    std::int32_t routeValue = 9;        // C
    std::int32_t timeoutSeconds = 600;  // A (extended)
    std::int32_t legacyWord = 50000;    // B (extended)
    std::string undividedMode = "150123";  // E0 (extended)
    bool flagI = true;                  // (extended)
    std::int32_t smallD = 3;            // (extended)
    std::int32_t numberF = 11;          // (extended)
    std::int32_t numberG = 12;          // (extended)
    std::string textH = "H1";           // (extended)
    std::string dnsName;
    // The meta data (a command's wire form), the answer's binary part; none when empty.
    std::vector<std::uint8_t> metaData;
    // Decides each grant (called on the peer's thread, without its lock); none: every request is granted.
    std::function<bool(const InstantSupportGrant&)> grant;
  };

  // The answers of "ConnectToMeeting" (see above).
  struct Meetings {
    std::string router;  // none: no route for any meeting
    std::string noRouteReason = "MeetingNotFound";
    std::string passwordReason = "PasswordWrong";
    std::int32_t timeoutSeconds = 600;  // A
    std::int32_t smallD = 3;            // D
    std::int32_t firstRouteValue = 7;   // C of the first answer
    std::int32_t modeE = 15;            // E
    std::int32_t numberF = 11;          // F
    std::int32_t numberG = 12;          // G
    std::string textH = "H1";           // H
    bool flagM = true;                  // M
    std::string dnsName;
    std::int32_t firstMeetingNumber = 123456789;  // of the first new meeting
    // Meetings there before any request, by number, with their password ("" none).
    std::map<std::int32_t, std::string> known;
  };
  // A meeting answer the peer gave with a route.
  struct MeetingGrant {
    std::int32_t meetingNumber = 0;
    bool host = false;
    std::int32_t routeValue = 0;
    std::uint32_t salt = 0;
  };

  // Listens on 127.A.B.host:5938 of the block. With `endWithTheDevice` each
  // connection ends its side when the device ends its stream (a server's way).
  MasterPeer(LoopbackBlock& block, std::uint8_t host, bool endWithTheDevice = false);
  ~MasterPeer();
  MasterPeer(const MasterPeer&) = delete;
  MasterPeer& operator=(const MasterPeer&) = delete;

  bool Listening() const { return server_.Listening(); }
  // "127.A.B.host".
  std::string Host() const;
  const std::shared_ptr<FrameLog>& Log() const { return server_.Log(); }

  void SetOverride(const std::string& function, Override override);
  void SetPingOkBody(std::vector<std::uint8_t> body);
  void SetKeepAliveEndpoint(const std::string& hostPort);
  // Segment 22 of the login answer: further keep-alive servers (hosts, the
  // device takes the port from its connection protocol), comma-separated.
  void SetAlternativeKeepAliveServers(const std::vector<std::string>& hosts);
  // Segment 5 of the login answer ("master1" unless set); a device on a custom
  // server takes it as its new "Gatewayname".
  void SetGatewayName(const std::string& name);
  // Segments 12 and 13 of the login answer: the ping destinations' addresses.
  void SetPingDestinations(const std::string& first, const std::string& second);
  // What "GetUDPConnectivity" answers for a client ID and thread ID (called
  // on the peer's thread, without its lock).
  struct UdpConnectivity {
    std::string address;
    std::uint16_t port = 0;
    std::uint8_t byte1 = 0;
    std::uint8_t byte2 = 0;
    std::uint16_t value1 = 0;
    std::uint16_t value2 = 0;
  };
  using UdpConnectivityLookup =
      std::function<std::optional<UdpConnectivity>(std::uint32_t clientId, std::uint32_t threadId)>;
  void SetUdpConnectivity(UdpConnectivityLookup lookup);
  // The route table of "RequestRoute2" (see above).
  void SetRoutes(Routes routes);
  void SetInstantSupport(InstantSupport instantSupport);
  std::vector<Grant> Grants() const;
  void SetMeetings(Meetings meetings);
  std::vector<MeetingGrant> MeetingGrants() const;
  // The 32-byte key a meeting's password gives with the salt (see above).
  static std::vector<std::uint8_t> MeetingKey(const std::string& password, std::uint32_t salt);
  // Adds an account that "Login" knows; "Reg" never hands out its ID again.
  void AddAccount(Account account);
  std::vector<Account> Accounts() const;

  // The blobs of the last "SetPublicKey" / "SetSignatureKey", whoever sent it
  // (empty before one).
  std::vector<std::uint8_t> StoredPublicKey() const;
  std::vector<std::uint8_t> StoredSignatureKey() const;
  // The blobs stored for one account (empty when it has none).
  std::vector<std::uint8_t> PublicKeyOf(std::uint32_t account) const;
  std::vector<std::uint8_t> SignatureKeyOf(std::uint32_t account) const;
  // Sets an account's blobs as if it had uploaded them.
  void SetAccountKeys(std::uint32_t account, std::vector<std::uint8_t> publicKey,
                      std::vector<std::uint8_t> signatureKey);
  // Signs encrypted answers with the production master's signature key
  // instead of the test master's (a device that uses the test keys refuses them).
  void SignAnswersWithForeignKey(bool foreign);

  // From now on keeps at most about this many requests, grants, frames and
  // log lines (the newest; see FrameLog::KeepAtMost): a master that runs
  // for days (the lab) sets it, a test reads everything.
  void KeepAtMost(std::size_t records);

  std::vector<Request> Requests() const;
  // Waits until this many requests were recorded (a bound, not a measure).
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Splits a request body as described above.
  static Request ParseRequest(const std::vector<std::uint8_t>& body);

 private:
  struct PendingAnswer {
    std::chrono::steady_clock::time_point due;
    std::uint64_t connection = 0;
    bool v2 = false;
    std::uint16_t type = 0;
    std::vector<std::uint8_t> body;
    bool close = false;
  };

  void Run();
  // On a connection's thread: the frame goes to the peer's thread.
  void Received(const FrameRecord& frame);
  void Closed(std::uint64_t connection);
  void Handle(const FrameRecord& frame);
  void HandleRequest(const FrameRecord& frame);
  void HandleEncryptedRequest(const FrameRecord& frame);
  void AnswerRequest(const FrameRecord& frame, Request request, bool encrypted);
  std::string Answer(const Request& request);
  std::optional<std::string> AnswerInstantSupport(const Request& request);
  std::optional<std::string> AnswerMeeting(const Request& request);
  std::string AnswerUdpConnectivity(const Request& request);
  void SendDue();
  std::shared_ptr<PeerConnection> ConnectionOf(std::uint64_t id) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Override> overrides_;
  std::vector<std::uint8_t> pingOkBody_;
  std::string keepAliveEndpoint_;
  std::vector<std::string> alternativeKeepAliveServers_;
  std::string gatewayName_ = "master1";
  std::string pingDestination1_;
  std::string pingDestination2_;
  UdpConnectivityLookup udpConnectivity_;
  std::optional<Routes> routes_;
  std::optional<InstantSupport> instantSupport_;
  std::int32_t nextInstantSupportRouteValue_ = 0;
  std::optional<Meetings> meetings_;
  std::int32_t nextMeetingRouteValue_ = 0;
  std::int32_t nextMeetingNumber_ = 0;
  std::vector<MeetingGrant> meetingGrants_;
  std::int32_t nextRouteValue_ = 0;
  std::vector<Grant> grants_;
  std::vector<Account> accounts_;
  std::vector<Request> requests_;
  struct KeyBlobs {
    std::vector<std::uint8_t> publicKey;
    std::vector<std::uint8_t> signatureKey;
  };
  // The account a request's parameter names (0 when missing or not a number).
  static std::uint32_t AccountOf(const Request& request, const std::string& key);

  std::map<std::uint32_t, KeyBlobs> accountKeys_;
  std::vector<std::uint8_t> publicKeyBlob_;     // the last upload
  std::vector<std::uint8_t> signatureKeyBlob_;  // the last upload
  bool foreignSignature_ = false;
  // Open connections that had their one request answered.
  std::set<std::uint64_t> answeredConnections_;
  std::vector<PendingAnswer> pending_;
  // What the connections handed over and the peer's thread has not handled
  // yet, in order: frames, and the ends of connections.
  struct Arrival {
    FrameRecord frame;
    bool closed = false;
  };
  std::deque<Arrival> inbox_;
  std::size_t kept_ = 0;  // 0: every request and grant is kept
  std::mt19937 random_;
  std::uint32_t nextId_ = kFirstAccountId;
  bool stop_ = false;
  std::thread thread_;
  // Last: its connections hand frames to the members above, and it stops
  // them before those go.
  PeerServer server_;
};

}  // namespace oxtest::peers
