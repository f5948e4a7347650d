/*
 * Plays a master server for tests: connection threads only queue incoming frames and closings, and
 * one thread of the peer's own handles them in order. A request is parsed, recorded, matched
 * against the overrides or the tables the test set, and turned into a pending answer that goes out
 * once its due time has come. Encrypted requests take the same path after decryption and a
 * signature check. One mutex guards the state shared by the test, the connections and the peer's
 * thread. It is not recursive, so the test's callbacks and the methods that lock for themselves
 * are called without it.
 */
#include "tests/peers/master/MasterPeer.h"

#include "tests/peers/master/MasterPeerCrypto.h"

#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace oxtest::peers {

namespace {

constexpr std::uint16_t kMasterPeerCommand = 18;
constexpr std::uint16_t kMasterPeerResponse = 19;
constexpr std::uint16_t kMasterPeerPing = 16;
constexpr std::uint16_t kMasterPeerPingOk = 17;
constexpr std::uint16_t kMasterPeerEncryptedCommand = 29;
constexpr std::uint16_t kMasterPeerEncryptedResponse = 30;
const std::string kMasterPeerBinaryMarker = "&Binary=";
// These names are handed to mastercrypto::LoadMasterPrivateKey: the exchange key opens encrypted
// requests, and one of the two signature keys signs encrypted answers.
const char kMasterPeerExchangeKeyFile[] = "master_test_exchange.pem";
const char kMasterPeerSignatureKeyFile[] = "master_test_signature.pem";
const char kMasterPeerForeignSignatureKeyFile[] = "master_production_signature.pem";

// Keeps empty parts: "a&&b" gives "a", "" and "b", and an empty text gives one empty part, which
// is why ParseRequest tests for empty text first.
std::vector<std::string> SplitMasterPeerText(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Drops the oldest records once there are twice as many as kept (0: keeps all).
template <typename Records>
void MasterPeerTrim(Records& records, std::size_t kept) {
  // Waiting for twice the number spares moving the whole vector on each new record: with 100 kept,
  // nothing happens up to 199 records, and the 200th cuts the list back to the newest 100.
  if (kept == 0 || records.size() < 2 * kept) return;
  records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kept));
}

// A missing key and an empty value look the same here; code that must tell them apart asks
// parameters.count() instead.
std::string MasterPeerValue(const MasterPeer::Request& request, const std::string& key) {
  const auto it = request.parameters.find(key);
  return it == request.parameters.end() ? std::string() : it->second;
}

}  // namespace

// The server is built last of the members because its handlers use the mutex, the inbox and the
// condition as soon as a connection arrives.
MasterPeer::MasterPeer(LoopbackBlock& block, std::uint8_t host, bool endWithTheDevice)
    : pingOkBody_{0, 0, 0, 0},
      random_(std::random_device{}()),
      server_(block, [this, host, endWithTheDevice] {
        PeerServer::Options options;
        options.host = host;
        options.port = kMasterPort;
        options.endWithTheDevice = endWithTheDevice;
        // Each connection carries one request: the ended ones are not kept.
        options.forgetClosed = true;
        options.onAccept = [this](const std::shared_ptr<PeerConnection>& connection) {
          // The close handler captures the number, not the shared pointer: a connection whose own
          // handler held it would keep itself alive.
          const std::uint64_t id = connection->Id();
          connection->SetFrameHandler([this](const FrameRecord& frame) { Received(frame); });
          connection->SetCloseHandler([this, id] { Closed(id); });
        };
        return options;
      }()) {
  // Started once everything is built, since Run reaches server_ through SendDue. Frames that
  // arrive earlier wait in the inbox.
  thread_ = std::thread([this] { Run(); });
}

// The flag is set under the lock so that Run cannot miss it between testing its condition and
// falling asleep. The join comes before any member goes away; arrivals and answers still queued at
// that point are dropped.
MasterPeer::~MasterPeer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::string MasterPeer::Host() const { return server_.Endpoint().address().to_string(); }

// Replaces an earlier override of the same function. It is looked up when a request is answered,
// so an answer already pending keeps its old form.
void MasterPeer::SetOverride(const std::string& function, Override override) {
  std::lock_guard lock(mutex_);
  overrides_[function] = std::move(override);
}

void MasterPeer::SetPingOkBody(std::vector<std::uint8_t> body) {
  std::lock_guard lock(mutex_);
  pingOkBody_ = std::move(body);
}

void MasterPeer::SetKeepAliveEndpoint(const std::string& hostPort) {
  std::lock_guard lock(mutex_);
  keepAliveEndpoint_ = hostPort;
}

void MasterPeer::SetAlternativeKeepAliveServers(const std::vector<std::string>& hosts) {
  std::lock_guard lock(mutex_);
  alternativeKeepAliveServers_ = hosts;
}

void MasterPeer::SetGatewayName(const std::string& name) {
  std::lock_guard lock(mutex_);
  gatewayName_ = name;
}

// An ID at or above the next free one moves the counter: adding 100000005 makes the next "Reg"
// give 100000006, while a lower ID leaves it alone. Duplicates are not looked for.
void MasterPeer::AddAccount(Account account) {
  std::lock_guard lock(mutex_);
  accounts_.push_back(account);
  // "Reg" never hands out an ID that is taken already.
  if (account.id >= nextId_) nextId_ = account.id + 1;
}

std::vector<MasterPeer::Account> MasterPeer::Accounts() const {
  std::lock_guard lock(mutex_);
  return accounts_;
}

std::vector<std::uint8_t> MasterPeer::StoredPublicKey() const {
  std::lock_guard lock(mutex_);
  return publicKeyBlob_;
}

std::vector<std::uint8_t> MasterPeer::StoredSignatureKey() const {
  std::lock_guard lock(mutex_);
  return signatureKeyBlob_;
}

// Returns a copy, and takes the lock itself: calling it with mutex_ held would deadlock, so the
// part of Answer that runs under the lock searches accountKeys_ directly.
std::vector<std::uint8_t> MasterPeer::PublicKeyOf(std::uint32_t account) const {
  std::lock_guard lock(mutex_);
  const auto it = accountKeys_.find(account);
  return it == accountKeys_.end() ? std::vector<std::uint8_t>() : it->second.publicKey;
}

std::vector<std::uint8_t> MasterPeer::SignatureKeyOf(std::uint32_t account) const {
  std::lock_guard lock(mutex_);
  const auto it = accountKeys_.find(account);
  return it == accountKeys_.end() ? std::vector<std::uint8_t>() : it->second.signatureKey;
}

// Replaces both blobs at once, so an empty argument clears that key. StoredPublicKey and
// StoredSignatureKey do not change, as they follow uploads.
void MasterPeer::SetAccountKeys(std::uint32_t account, std::vector<std::uint8_t> publicKey,
                                std::vector<std::uint8_t> signatureKey) {
  std::lock_guard lock(mutex_);
  accountKeys_[account] = KeyBlobs{std::move(publicKey), std::move(signatureKey)};
}

// Digits only and at most ten of them, so stoull can neither throw nor overflow. The range is
// checked afterwards: "4294967295" passes, "4294967296" gives 0. Also serves for other unsigned
// numbers, such as thread IDs and flags.
std::uint32_t MasterPeer::AccountOf(const Request& request, const std::string& key) {
  const std::string text = MasterPeerValue(request, key);
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  const unsigned long long value = std::stoull(text);
  return value > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(value);
}

// Read when an encrypted answer is built, not when it is sent, so a delayed answer keeps the
// signature it already has.
void MasterPeer::SignAnswersWithForeignKey(bool foreign) {
  std::lock_guard lock(mutex_);
  foreignSignature_ = foreign;
}

void MasterPeer::KeepAtMost(std::size_t records) {
  {
    std::lock_guard lock(mutex_);
    kept_ = records;
    MasterPeerTrim(requests_, kept_);
    MasterPeerTrim(grants_, kept_);
  }
  Log()->KeepAtMost(records);
}

std::vector<MasterPeer::Request> MasterPeer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Compares with the records held now, not with all that ever came: after KeepAtMost(10) the list
// never shows more than 19, so waiting for 25 runs into the timeout and returns false. A request
// counts before its answer is worked out, so success does not mean that the answer was sent.
bool MasterPeer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

MasterPeer::Request MasterPeer::ParseRequest(const std::vector<std::uint8_t>& body) {
  Request request;
  const std::string bytes(body.begin(), body.end());
  // The attachment may hold any bytes, also "&" and "=", so it is cut off before the text is
  // split. In "f=SetPublicKey&Binary=XYZ" the marker is found at 14 and the attachment starts at
  // 22.
  const std::size_t marker = bytes.find(kMasterPeerBinaryMarker);
  request.text = bytes.substr(0, marker);
  if (marker != std::string::npos) {
    request.hasBinaryMarker = true;
    request.binary.assign(body.begin() + static_cast<std::ptrdiff_t>(marker + kMasterPeerBinaryMarker.size()),
                          body.end());
  }
  if (!request.text.empty()) {
    for (const std::string& pair : SplitMasterPeerText(request.text, '&')) {
      const std::size_t equals = pair.find('=');
      // The first "=" divides, so "x=a=b" gives "x" the value "a=b"; a pair without "=" becomes a
      // key with an empty value. Of a repeated key, emplace keeps the first value.
      request.parameters.emplace(pair.substr(0, equals),
                                 equals == std::string::npos ? std::string() : pair.substr(equals + 1));
    }
  }
  return request;
}

// Gives null once the server no longer lists the connection, so callers must test the result.
std::shared_ptr<PeerConnection> MasterPeer::ConnectionOf(std::uint64_t id) const {
  for (const auto& connection : server_.Connections()) {
    if (connection->Id() == id) return connection;
  }
  return nullptr;
}

void MasterPeer::Received(const FrameRecord& frame) {
  // Outgoing frames are dropped, so that the peer's own answers are not taken for requests.
  if (frame.direction != FrameDirection::In) return;
  {
    std::lock_guard lock(mutex_);
    inbox_.push_back(Arrival{frame, false});
  }
  changed_.notify_all();
}

// The end goes through the same queue as the frames: erasing the connection's mark at once would
// let a frame still queued set it again, with nothing left to remove it.
void MasterPeer::Closed(std::uint64_t connection) {
  Arrival arrival;
  arrival.frame.connection = connection;
  arrival.closed = true;
  {
    std::lock_guard lock(mutex_);
    inbox_.push_back(std::move(arrival));
  }
  changed_.notify_all();
}

void MasterPeer::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (!inbox_.empty()) {
      Arrival arrival = std::move(inbox_.front());
      inbox_.pop_front();
      // Handling runs without the lock, because the handlers take it themselves and connections
      // must be able to queue more meanwhile.
      lock.unlock();
      if (arrival.closed) {
        std::lock_guard closedLock(mutex_);
        answeredConnections_.erase(arrival.frame.connection);
      } else {
        Handle(arrival.frame);
      }
      // Sending after each arrival keeps a steady stream of frames from holding back answers that
      // have become due.
      SendDue();
      lock.lock();
      continue;
    }
    // Asleep until a frame, the next delayed answer, or the end.
    const auto wake = [this] { return stop_ || !inbox_.empty(); };
    // Answers are queued on this thread alone, so with none pending there is no time to watch and
    // the sleep needs no limit.
    if (pending_.empty()) {
      changed_.wait(lock, wake);
    } else {
      // The list is in order of queueing, not of due time: with answers due in 500 ms and in 50
      // ms, the sleep must last 50 ms.
      auto due = pending_.front().due;
      for (const PendingAnswer& answer : pending_) due = std::min(due, answer.due);
      // False means the time came with neither a stop nor an arrival; otherwise the loop goes
      // round and handles those first.
      if (!changed_.wait_until(lock, due, wake)) {
        lock.unlock();
        SendDue();
        lock.lock();
      }
    }
  }
}

// Frames of other types are ignored. A ping is not recorded and does not use up the connection's
// one request; its answer goes through the pending list like the others.
void MasterPeer::Handle(const FrameRecord& frame) {
  if (frame.Type() == kMasterPeerCommand) {
    HandleRequest(frame);
  } else if (frame.Type() == kMasterPeerPing) {
    PendingAnswer answer;
    answer.due = std::chrono::steady_clock::now();
    answer.connection = frame.connection;
    answer.v2 = frame.IsV2();
    answer.type = kMasterPeerPingOk;
    {
      std::lock_guard lock(mutex_);
      answer.body = pingOkBody_;
      pending_.push_back(std::move(answer));
    }
  } else if (frame.Type() == kMasterPeerEncryptedCommand) {
    HandleEncryptedRequest(frame);
  }
}

void MasterPeer::HandleEncryptedRequest(const FrameRecord& frame) {
  // The sender is named inside the ciphertext ("id"): decrypt it first, then
  // verify the whole frame with that account's signature key.
  const CryptoPP::RSA::PrivateKey exchangeKey = mastercrypto::LoadMasterPrivateKey(kMasterPeerExchangeKeyFile);
  std::optional<std::vector<std::uint8_t>> plain;
  if (frame.body.size() >= 4) {
    // The body starts with the ciphertext's length, low byte first: 00 01 00 00 is 256. It is
    // compared with the size less these four bytes, so a length beyond the frame is never read.
    const std::size_t length = static_cast<std::size_t>(frame.body[0]) | (static_cast<std::size_t>(frame.body[1]) << 8) |
                               (static_cast<std::size_t>(frame.body[2]) << 16) |
                               (static_cast<std::size_t>(frame.body[3]) << 24);
    const auto inner = length <= frame.body.size() - 4
                           ? mastercrypto::DecryptBlocks(frame.body.data() + 4, length, exchangeKey)
                           : std::nullopt;
    if (inner) {
      // This first decryption is not yet verified and serves only to find whose key to check with.
      // The request that gets answered is parsed again from the verified text.
      const std::uint32_t sender = AccountOf(ParseRequest(*inner), "id");
      if (const auto signer = mastercrypto::ReadPublicKeyBlob(SignatureKeyOf(sender))) {
        plain = mastercrypto::DecryptAndVerify(frame.body, exchangeKey, *signer);
      }
    }
  }
  // The raw body is kept as the attachment, with text and parameters left empty, so that a test
  // can still inspect it. The connection is not marked as answered, so a later good request on it
  // still gets its answer.
  if (!plain) {
    Request request;
    request.connection = frame.connection;
    request.type = frame.Type();
    request.binary = frame.body;
    Log()->Note("master: an encrypted request that does not decrypt or verify is not answered");
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
      MasterPeerTrim(requests_, kept_);
    }
    changed_.notify_all();
    return;
  }
  Request request = ParseRequest(*plain);
  request.verified = true;
  AnswerRequest(frame, std::move(request), true);
}

void MasterPeer::HandleRequest(const FrameRecord& frame) { AnswerRequest(frame, ParseRequest(frame.body), false); }

void MasterPeer::AnswerRequest(const FrameRecord& frame, Request request, bool encrypted) {
  request.connection = frame.connection;
  request.type = frame.Type();
  const std::string function = MasterPeerValue(request, "f");
  PendingAnswer answer;
  answer.connection = frame.connection;
  answer.v2 = frame.IsV2();
  answer.type = encrypted ? kMasterPeerEncryptedResponse : kMasterPeerResponse;
  bool silent = false;
  {
    std::lock_guard lock(mutex_);
    // insert() reports false when the connection had a request before. Such a request is still
    // recorded below, but has no effect on accounts, keys or routes.
    const bool first = answeredConnections_.insert(frame.connection).second;
    requests_.push_back(request);
    MasterPeerTrim(requests_, kept_);
    if (!first) {
      Log()->Note("master: a second request on connection " + std::to_string(frame.connection) + " is not answered");
      silent = true;
    }
  }
  changed_.notify_all();
  if (silent) return;
  // Works on a copy, so a test may change the override meanwhile. Without one the defaults apply:
  // no delay, no silence, type 19.
  Override override;
  bool overridden = false;
  {
    std::lock_guard lock(mutex_);
    const auto it = overrides_.find(function);
    if (it != overrides_.end()) {
      override = it->second;
      overridden = true;
    }
  }
  if (override.silence) {
    Log()->Note("master: silent on " + function);
    return;
  }
  std::string text;
  // A fixed text skips Answer and with it the effects: an overridden "Reg" adds no account. With
  // only a code set, Answer runs as usual and just the part before "@" changes, so code 5 turns
  // "0@OK" into "5@OK".
  if (overridden && override.text) {
    text = std::to_string(override.code.value_or(0)) + "@" + *override.text;
  } else {
    text = Answer(request);
    if (overridden && override.code) text = std::to_string(*override.code) + text.substr(text.find('@'));
  }
  answer.body.assign(text.begin(), text.end());
  if (encrypted && override.plain) {
    answer.type = kMasterPeerResponse;
    encrypted = false;
  } else if (encrypted) {
    // Looked up after Answer has run, so an encrypted "SetPublicKey" is already answered to the
    // key it has just uploaded.
    const std::vector<std::uint8_t> recipientBlob = PublicKeyOf(AccountOf(request, "id"));
    bool foreign = false;
    {
      std::lock_guard lock(mutex_);
      foreign = foreignSignature_;
    }
    const auto recipient = mastercrypto::ReadPublicKeyBlob(recipientBlob);
    if (!recipient) {
      Log()->Note("master: no public key of the device to answer " + function);
      return;
    }
    answer.body = mastercrypto::EncryptAndSign(
        answer.body, *recipient,
        mastercrypto::LoadMasterPrivateKey(foreign ? kMasterPeerForeignSignatureKeyFile : kMasterPeerSignatureKeyFile));
  }
  answer.close = override.close;
  // The override's type applies to unencrypted answers; a really encrypted one keeps 30. With type
  // 30 on a plain request, the readable text goes out under the encrypted type.
  if (!encrypted) answer.type = override.responseType;
  answer.due = std::chrono::steady_clock::now() + override.delay;
  Log()->Note("master: " + function + " answered " + text);
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(answer));
}

// Starts the route values again from the new table's first one. Grants given before stay listed,
// so their values may appear twice.
void MasterPeer::SetRoutes(Routes routes) {
  std::lock_guard lock(mutex_);
  nextRouteValue_ = routes.firstRouteValue;
  routes_ = std::move(routes);
}

void MasterPeer::SetInstantSupport(InstantSupport instantSupport) {
  std::lock_guard lock(mutex_);
  nextInstantSupportRouteValue_ = instantSupport.routeValue;
  instantSupport_ = std::move(instantSupport);
}

std::vector<MasterPeer::Grant> MasterPeer::Grants() const {
  std::lock_guard lock(mutex_);
  return grants_;
}

std::optional<std::string> MasterPeer::AnswerInstantSupport(const Request& request) {
  std::optional<InstantSupport> table;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy of the table, so the test may replace it while the answer is built or its
    // function runs.
    table = instantSupport_;
  }
  if (!table) return std::nullopt;
  if (table->router.empty()) return "0@NOROUTE_" + table->noRouteReason;
  if (table->grant) {
    InstantSupportGrant grant;
    grant.requester = AccountOf(request, "id");
    grant.sessionCode = MasterPeerValue(request, "supportsessionid");
    grant.router = table->router;
    grant.dnsName = table->dnsName;
    {
      std::lock_guard lock(mutex_);
      // The value is taken before the test decides, so a refusal uses one up: if 9 is refused, the
      // next request is offered 10. Without a grant function nothing is counted and the table's
      // own value is sent each time.
      grant.routeValue = nextInstantSupportRouteValue_++;
    }
    // The table's function is the caller's: called without the peer's lock.
    if (!table->grant(grant)) return "0@NOROUTE_" + table->noRouteReason;
    table->routeValue = grant.routeValue;
  }
  // The flags are decimal text: "3" has bit 0 set and asks for the long form, "2" does not, and a
  // missing value counts as 0.
  const bool extended = (std::strtoul(MasterPeerValue(request, "supportsessionflags").c_str(), nullptr, 10) & 1u) != 0;
  std::ostringstream text;
  text << "0@CONNECT@" << table->router;
  if (extended) {
    text << "_" << table->timeoutSeconds << "_" << table->legacyWord << "_" << table->routeValue << "__"
         << table->undividedMode << "__" << (table->flagI ? "1" : "0") << "_" << table->smallD << "_"
         << table->numberF << "_" << table->numberG << "_" << table->textH << "___" << table->dnsName;
  } else {
    text << "___" << table->routeValue << "_" << table->dnsName;
  }
  if (!table->metaData.empty()) {
    // The bytes are appended as they are; the string carries its length, so zero bytes in them
    // survive.
    text << kMasterPeerBinaryMarker << std::string(table->metaData.begin(), table->metaData.end());
  }
  return text.str();
}

void MasterPeer::SetMeetings(Meetings meetings) {
  std::lock_guard lock(mutex_);
  nextMeetingRouteValue_ = meetings.firstRouteValue;
  nextMeetingNumber_ = meetings.firstMeetingNumber;
  meetings_ = std::move(meetings);
}

std::vector<MasterPeer::MeetingGrant> MasterPeer::MeetingGrants() const {
  std::lock_guard lock(mutex_);
  return meetingGrants_;
}

std::vector<std::uint8_t> MasterPeer::MeetingKey(const std::string& password, std::uint32_t salt) {
  std::string utf16;
  // Each character gets a zero high byte, so "ab" becomes 61 00 62 00. This is UTF-16LE for ASCII
  // passwords, which the method expects.
  for (const char c : password) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  const std::uint8_t saltBytes[4] = {static_cast<std::uint8_t>(salt), static_cast<std::uint8_t>(salt >> 8),
                                     static_cast<std::uint8_t>(salt >> 16), static_cast<std::uint8_t>(salt >> 24)};
  std::uint8_t digest[CryptoPP::SHA1::DIGESTSIZE];
  CryptoPP::SHA1().CalculateDigest(digest, saltBytes, sizeof saltBytes);
  std::vector<std::uint8_t> key(32);
  // The first 0 is a purpose byte that PBKDF2 does not use; the last one sets no time limit, so
  // exactly 1000 rounds are run and the key is repeatable.
  CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA1>().DeriveKey(key.data(), key.size(), 0,
                                                          reinterpret_cast<const CryptoPP::byte*>(utf16.data()),
                                                          utf16.size(), digest, sizeof digest, 1000, 0);
  return key;
}

std::optional<std::string> MasterPeer::AnswerMeeting(const Request& request) {
  std::lock_guard lock(mutex_);
  if (!meetings_) return std::nullopt;
  // A reference, not a copy, because new meetings are added to the live table. The lock is held to
  // the end, which is possible as no test function is called here.
  Meetings& table = *meetings_;
  if (table.router.empty()) return "0@NOROUTE_" + table.noRouteReason;
  const std::string asked = MasterPeerValue(request, "meetingid");
  MeetingGrant grant;
  // "Salt" is sent as a signed 32-bit number.
  grant.salt = static_cast<std::uint32_t>(std::strtoll(MasterPeerValue(request, "salt").c_str(), nullptr, 10));
  if (asked == "SPECIAL_ID_NEW_MEETING") {
    grant.meetingNumber = nextMeetingNumber_++;
    grant.host = true;
    table.known.emplace(grant.meetingNumber, std::string());
    // A master that runs for days keeps the newest meetings only.
    if (kept_ != 0 && table.known.size() > kept_) table.known.erase(table.known.begin());
  } else {
    std::string digits;
    for (const char c : asked) {
      if (c >= '0' && c <= '9') digits.push_back(c);
    }
    // "m123-456-789" yields the digits 123456789. The limit of nine keeps stoi within 32 bits, and
    // a name without the leading "m" or without digits counts as unknown.
    const bool named = !asked.empty() && (asked[0] == 'm' || asked[0] == 'M') && !digits.empty() && digits.size() <= 9;
    const auto known = named ? table.known.find(std::stoi(digits)) : table.known.end();
    if (known == table.known.end()) return "0@NOROUTE_" + table.noRouteReason;
    // An empty password lets anyone join. Otherwise bit 0 of the flags and a salt are both
    // required, and the attachment must equal the derived key byte for byte.
    if (!known->second.empty()) {
      const bool salted = (AccountOf(request, "flags") & 1u) != 0 && request.parameters.count("salt") != 0;
      if (!salted || request.binary != MeetingKey(known->second, grant.salt)) return "0@NOROUTE_" + table.passwordReason;
    }
    grant.meetingNumber = known->first;
    grant.host = request.parameters.count("accountid") != 0;
  }
  // Reached only when the request is granted, so refused meetings use up no route value, unlike
  // refused instant support requests.
  grant.routeValue = nextMeetingRouteValue_++;
  meetingGrants_.push_back(grant);
  MasterPeerTrim(meetingGrants_, kept_);
  std::ostringstream text;
  text << "0@CONNECT@" << table.router << "_" << table.timeoutSeconds << "_" << table.smallD << "_" << grant.routeValue
       << "_m" << grant.meetingNumber << "_" << (grant.host ? 1 : 0) << "_" << table.modeE << "_" << table.numberF
       << "_" << table.numberG << "_" << grant.salt << "_" << table.textH << "__" << (table.flagM ? "1" : "0") << "_"
       << table.dnsName;
  return text.str();
}

void MasterPeer::SetPingDestinations(const std::string& first, const std::string& second) {
  std::lock_guard lock(mutex_);
  pingDestination1_ = first;
  pingDestination2_ = second;
}

void MasterPeer::SetUdpConnectivity(UdpConnectivityLookup lookup) {
  std::lock_guard lock(mutex_);
  udpConnectivity_ = std::move(lookup);
}

std::string MasterPeer::AnswerUdpConnectivity(const Request& request) {
  UdpConnectivityLookup lookup;
  {
    std::lock_guard lock(mutex_);
    lookup = udpConnectivity_;
  }
  if (!lookup) return "0@UNKNOWN";
  // The lookup runs without the lock, so it may call back into the peer. A missing or malformed ID
  // reaches it as 0.
  const std::optional<UdpConnectivity> known = lookup(AccountOf(request, "clientid"), AccountOf(request, "threadid"));
  if (!known) return "0@UNKNOWN";
  return "0@" + known->address + ":" + std::to_string(known->port) + "+" + std::to_string(known->byte1) + ":" +
         std::to_string(known->byte2) + ":" + std::to_string(known->value1) + "+" + std::to_string(known->value2);
}

// The functions answered from tables come first, before the lock is taken for the rest. Where the
// test set no table for them, they fall through to the "0@OK" at the end.
std::string MasterPeer::Answer(const Request& request) {
  const std::string function = MasterPeerValue(request, "f");
  if (function == "RequestInstantSupport") {
    if (std::optional<std::string> answer = AnswerInstantSupport(request)) return *answer;
  }
  if (function == "ConnectToMeeting") {
    if (std::optional<std::string> answer = AnswerMeeting(request)) return *answer;
  }
  if (function == "RequestRoute2") {
    std::optional<Routes> routes;
    {
      std::lock_guard lock(mutex_);
      routes = routes_;
    }
    if (routes) {
      const std::uint32_t id2 = AccountOf(request, "id2");
      // The table's functions are the test's: called without the peer's lock.
      if (!routes->reachable || !routes->reachable(id2)) return "0@NOROUTE_" + routes->noRouteReason;
      Grant grant;
      grant.id1 = AccountOf(request, "id1");
      grant.id2 = id2;
      grant.router = routes->router;
      grant.dnsName = routes->dnsName;
      {
        std::lock_guard lock(mutex_);
        grant.routeValue = nextRouteValue_++;
        grants_.push_back(grant);
        MasterPeerTrim(grants_, kept_);
      }
      std::ostringstream text;
      text << "0@CONNECT@" << routes->router << "_" << routes->timeoutSeconds << "_" << routes->legacyWord << "_"
           << grant.routeValue << "_" << id2 << "_" << routes->undividedMode << "__" << (routes->flagI ? "1" : "0")
           << "_" << routes->smallD << "_" << routes->numberF << "_" << routes->numberG << "_" << routes->textH
           << "___" << routes->dnsName;
      if (routes->onGrant) routes->onGrant(grant);
      return text.str();
    }
  }
  if (function == "GetUDPConnectivity") return AnswerUdpConnectivity(request);
  std::lock_guard lock(mutex_);
  if (function == "Reg") {
    Account account;
    account.id = nextId_++;
    // The remainder is 0 to 899999999, so the sum always has nine digits, 100000000 to 999999999.
    account.ic = static_cast<std::uint32_t>(random_() % 900000000u) + 100000000u;
    accounts_.push_back(account);
    const std::string midv = MasterPeerValue(request, "midv");
    return "0@" + std::to_string(account.id) + ":" + std::to_string(account.ic) + "+" + (midv.empty() ? "0" : midv) +
           "+" + MasterPeerValue(request, "aguid");
  }
  if (function == "Login") {
    const std::string id = MasterPeerValue(request, "id");
    // Compares as text, so an ID with a leading zero is unknown even though AccountOf would read
    // it as the same number.
    const bool known = std::any_of(accounts_.begin(), accounts_.end(),
                                   [&](const Account& account) { return std::to_string(account.id) == id; });
    if (!known) return "0@UNKNOWN";
    // The index is one below the segment number, so segments[4] is segment 5. All 23 are written,
    // empty ones too, since a reader finds them by counting the "_".
    std::vector<std::string> segments(23);
    segments[0] = "1";
    segments[1] = "0";
    segments[3] = "2";
    segments[4] = gatewayName_;
    segments[5] = keepAliveEndpoint_;
    const auto keys = accountKeys_.find(AccountOf(request, "id"));
    segments[6] = std::to_string(
        mastercrypto::KeyHashOfBlob(keys == accountKeys_.end() ? std::vector<std::uint8_t>() : keys->second.publicKey));
    segments[11] = pingDestination1_;
    segments[12] = pingDestination2_;
    for (const std::string& host : alternativeKeepAliveServers_)
      segments[21] += (segments[21].empty() ? "" : ",") + host;
    std::ostringstream text;
    text << "0@";
    for (std::size_t i = 0; i < segments.size(); ++i) text << (i == 0 ? "" : "_") << segments[i];
    return text.str();
  }
  if (function == "SetPublicKey" || function == "SetSignatureKey") {
    // Creates the account's entry at the first upload, so one of its two blobs may still be empty;
    // the key queries below check for that.
    KeyBlobs& keys = accountKeys_[AccountOf(request, "id")];
    if (function == "SetPublicKey") {
      keys.publicKey = request.binary;
      publicKeyBlob_ = request.binary;
    } else {
      keys.signatureKey = request.binary;
      signatureKeyBlob_ = request.binary;
    }
    return "0@OK";
  }
  if (function == "GetPublicKey" || function == "GetSignatureKey") {
    const auto keys = accountKeys_.find(AccountOf(request, "clientid"));
    if (keys == accountKeys_.end()) return "0@UNKNOWN";
    const std::vector<std::uint8_t>& blob =
        function == "GetPublicKey" ? keys->second.publicKey : keys->second.signatureKey;
    if (blob.empty()) return "0@UNKNOWN";
    return "0@OK" + kMasterPeerBinaryMarker + std::string(blob.begin(), blob.end());
  }
  return "0@OK";
}

void MasterPeer::SendDue() {
  std::vector<PendingAnswer> due;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Moves the answers still waiting to the front and the due ones to the back, each group in its
    // old order: with B not yet due, A B C becomes B, then A C.
    auto split = std::stable_partition(pending_.begin(), pending_.end(),
                                       [now](const PendingAnswer& answer) { return answer.due > now; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(pending_.end()));
    pending_.erase(split, pending_.end());
  }
  // Sends from the local list with the lock released, so the connections can go on queueing frames
  // meanwhile. An answer whose connection has gone is dropped.
  for (const PendingAnswer& answer : due) {
    const auto connection = ConnectionOf(answer.connection);
    if (!connection) continue;
    if (answer.close) {
      connection->Close();
    } else if (answer.v2) {
      connection->SendV2(answer.type, answer.body);
    } else {
      connection->SendV1(static_cast<std::uint8_t>(answer.type), answer.body);
    }
  }
}

}  // namespace oxtest::peers
