/*
 * Plays the keep-alive server towards the devices that connect: it answers their identify, ping,
 * end-session and router commands, passes router commands between connected devices, and sends
 * what a test asks for. Each frame goes through OnFrame, which hands buddy and router frames on to
 * be collected until a command is whole; router commands then go to the service registered for
 * their target. Connections are known by the order in which they were accepted. One mutex guards
 * the state, and frames are sent and services called only after it is released. Sealed sending
 * needs a key first: the session key for AES, the device's public key for RSA.
 */
#include "tests/peers/keepalive/KeepAlivePeer.h"

#include "tests/peers/master/MasterPeerCrypto.h"

#include <boost/crc.hpp>

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <ctime>

#include <algorithm>
#include <utility>

namespace oxtest::peers {
namespace {

// A reassembled command of one sender is at most this long.
constexpr std::size_t kKeepAlivePeerMaxCommand = 16u * 1024u * 1024u;

// Writes the lowest byte first and drops what does not fit: 0x0102 in 2 bytes becomes 02 01.
// `bytes` must not exceed 4, because shifting a 32-bit value by 32 is undefined.
void KeepAlivePutLE(WireBytesT& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The router's own service IDs (4, 6, 7, 9-12).
bool KeepAliveIsFixedServiceTarget(std::uint32_t target) {
  // Bit n of the mask stands for ID n; in 0x1ED0 bits 4, 6, 7 and 9 to 12 are set, so 8 is
  // refused. The range check must come first, since a shift by 32 or more is undefined.
  return target <= 12 && ((0x1ED0u >> target) & 1u) != 0;
}

// The UTC time `at` as "YYYYMMDDTHHMMSS".
std::string KeepAlivePeerTimeText(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  // gmtime_r fills the local struct, whereas gmtime would use a buffer shared between threads.
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
  return text;
}

// UTF-16LE with its 2-byte terminator.
WireBytesT KeepAlivePeerUtf16(const std::string& text) {
  // Each char becomes one code unit with a zero high byte, so "A" gives 41 00. The text is
  // expected to be ASCII.
  WireBytesT out;
  for (char c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

WireBytesT KeepAlivePeerUtf16(const std::u16string& text) {
  WireBytesT out;
  // Code units are copied as they are, so a surrogate pair stays two units.
  for (char16_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

WireBytesT KeepAlivePeerInt(std::uint32_t value) {
  WireBytesT out;
  KeepAlivePutLE(out, value, 4);
  return out;
}

std::uint32_t KeepAlivePeerCrc(const std::uint8_t* data, std::size_t size) {
  boost::crc_32_type crc;
  crc.process_bytes(data, size);
  return crc.checksum();
}

// The length of the serialised command at the front of the bytes; 0 when the
// bytes end inside it.
std::size_t KeepAlivePeerCommandLength(const WireBytesT& bytes) {
  // A command starts with two bytes, the second being the number of parameters. Each parameter
  // takes 5 bytes (the last 4 are its length) plus its data, so a single parameter of 3 bytes
  // makes 2 + 5 + 3 = 10.
  if (bytes.size() < 2) return 0;
  std::size_t at = 2;
  for (std::size_t i = 0; i < bytes[1]; ++i) {
    if (bytes.size() - at < 5) return 0;
    // The top byte is widened to unsigned before the shift, as shifting it by 24 as an int could
    // reach the sign bit.
    const std::uint64_t length = static_cast<std::uint32_t>(bytes[at + 1]) | (bytes[at + 2] << 8) |
                                 (bytes[at + 3] << 16) | (static_cast<std::uint32_t>(bytes[at + 4]) << 24);
    // What is left is compared with the length, instead of adding the length to `at`, so a huge
    // length can't wrap around. `at` never passes the end, which keeps these subtractions from
    // going below zero.
    if (bytes.size() - at - 5 < length) return 0;
    at += 5 + static_cast<std::size_t>(length);
  }
  return at;
}

// The test master's exchange key decrypts what the device seals for the master.
const CryptoPP::RSA::PrivateKey& KeepAlivePeerMasterKey() {
  // The key is loaded on first use and shared from then on; the language makes this first use
  // thread-safe.
  static const CryptoPP::RSA::PrivateKey key = mastercrypto::LoadMasterPrivateKey("master_test_exchange.pem");
  return key;
}

// A device command never grows beyond this while it is collected.
constexpr std::size_t kKeepAlivePeerMaxDeviceBuddy = 32u * 1024u * 1024u;

}  // namespace

KeepAlivePeer::KeepAlivePeer(LoopbackBlock& block, Options options, std::shared_ptr<FrameLog> log)
    : options_(std::move(options)), log_(std::move(log)) {
  PeerServer::Options server;
  server.host = options_.host;
  server.port = options_.port;
  server.answerBeeps = options_.answerBeeps;
  server.tunnelAddresses = options_.tunnelAddresses;
  server.endWithTheDevice = options_.endWithTheDevice;
  server.onAccept = [this](const std::shared_ptr<PeerConnection>& connection) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      // The index is read and the entry added under one lock, so two connections can't get the
      // same one. Entries are not removed when a connection ends, which keeps the index valid for
      // the life of the peer.
      index = clients_.size();
      Client client;
      client.connection = connection;
      clients_.push_back(std::move(client));
    }
    if (options_.numbered) connection->SetNumbering(true);
    // The handler looks its client up by index, so the entry has to be in clients_ before this.
    connection->SetFrameHandler([this, index](const FrameRecord& frame) { OnFrame(index, frame); });
  };
  // This needs no lock, because the server that delivers commands does not exist yet.
  services_[kTimeServiceId] = [this](const RouterCommand& command) { return AnswerTime(command); };
  // The server is created last, since its callbacks use the members set up above.
  server_ = std::make_unique<PeerServer>(block, server, log_);
}

// The fixed IDs count as targets even when no service is registered for them. This takes mutex_,
// so it must not be called with the mutex held.
bool KeepAlivePeer::IsServiceTarget(std::uint32_t target) const {
  if (KeepAliveIsFixedServiceTarget(target)) return true;
  std::lock_guard lock(mutex_);
  return services_.count(target) != 0;
}

KeepAlivePeer::ServiceReply KeepAlivePeer::AnswerTime(const RouterCommand& command) {
  const std::optional<WireBCommand> request = WireBCommand::Parse(command.payload);
  // Any other command gets an empty reply, which OnRouterPiece turns into a plain acknowledgement
  // if the sender asked for one.
  if (!request || request->type != 3 || request->Class() != 11) return {};
  TimeService service;
  {
    std::lock_guard lock(mutex_);
    service = timeService_;
  }
  ServiceReply reply;
  if (service.silent) {
    reply.silent = true;
    return reply;
  }
  WireBCommand answer(3, 11);
  // A text set by the test is sent word for word; otherwise the text is the current UTC time moved
  // by clockOffset.
  answer.params[1] = KeepAlivePeerUtf16(
      service.text.value_or(KeepAlivePeerTimeText(std::chrono::system_clock::now() + service.clockOffset)));
  reply.result = service.result;
  reply.data = answer.Serialize();
  return reply;
}

// Registers, replaces or, given an empty service, removes the handler for an ID. `afterReply`
// becomes the reply's `then` step, which runs once the reply has been sent.
void KeepAlivePeer::SetService(std::uint32_t id, Service service, AfterReply afterReply) {
  InnerService inner;
  if (service) {
    inner = [service = std::move(service), afterReply = std::move(afterReply)](const RouterCommand& command) {
      ServiceReply reply;
      reply.data = service(command);
      // The command is captured by value, because the step runs after the service has returned.
      if (afterReply) reply.then = [afterReply, command] { afterReply(command); };
      return reply;
    };
  }
  // Declared before the lock, the old service is destroyed after the mutex is released. Whatever
  // it holds may then call this peer from its destructor without a deadlock.
  InnerService previous;
  std::lock_guard lock(mutex_);
  if (inner) {
    previous = std::exchange(services_[id], std::move(inner));
  } else {
    const auto found = services_.find(id);
    if (found != services_.end()) {
      previous = std::move(found->second);
      services_.erase(found);
    }
  }
}

// The server's callbacks point at this object, so the server goes first, while the other members
// still exist.
KeepAlivePeer::~KeepAlivePeer() { server_.reset(); }

std::shared_ptr<PeerConnection> KeepAlivePeer::WaitForConnection(std::size_t index,
                                                                 std::chrono::milliseconds timeout) {
  return server_->WaitForConnection(index, timeout);
}

std::size_t KeepAlivePeer::ConnectionCount() const { return server_->Connections().size(); }

// Gives null for an unknown index and for a connection that has ended. Send ignores null, so the
// send methods that take an index do nothing in both cases.
std::shared_ptr<PeerConnection> KeepAlivePeer::ConnectionAt(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < clients_.size() ? clients_[index].connection.lock() : nullptr;
}

// This locks the mutex itself, so code that holds the mutex has to keep the text and report it
// after unlocking.
void KeepAlivePeer::Problem(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    problems_.push_back(text);
  }
  log_->Note("problem: " + text);
}

void KeepAlivePeer::Send(const std::shared_ptr<PeerConnection>& connection, std::uint16_t type,
                         const WireBytesT& body) {
  if (!connection) return;
  if (options_.numbered) {
    connection->SendNumbered(type, body);
  } else {
    // A V1 type has only 8 bits, so types sent without numbering must be below 256.
    connection->SendV1(static_cast<std::uint8_t>(type), body);
  }
}

WireBytesT KeepAlivePeer::IdentifyRecord() const {
  // With both options on, the flags are 0x10 | 0x4 = 0x14.
  std::uint32_t flags = options_.routerCommandFlag ? 0x10 : 0;
  if (options_.numbered) flags |= 0x4;
  WireBytesT record;
  // Eight words of 4 bytes make 32 bytes, the same size that OnFrame expects of the device's own
  // record.
  for (std::uint32_t word : {options_.clientId, 0u, 0u, 2u, 41u, flags, 0u, 0u}) KeepAlivePutLE(record, word, 4);
  return record;
}

// Handles one frame of the client at `index`. Departures from the expected opening are recorded as
// problems, but the frame is still processed, so a test sees both the complaint and the later
// behaviour.
void KeepAlivePeer::OnFrame(std::size_t index, const FrameRecord& frame) {
  std::shared_ptr<PeerConnection> connection;
  std::size_t position = 0;
  {
    std::lock_guard lock(mutex_);
    Client& client = clients_[index];
    connection = client.connection.lock();
    // The counter is read before it is raised, so position 0 is the connection's first frame and 1
    // its second.
    position = client.framesIn++;
    // The first four bytes of the identify record, lowest byte first, become the ID by which
    // router commands and relayed routes find this connection.
    if (frame.Type() == kIdentify && frame.body.size() >= 4) {
      client.deviceId = static_cast<std::uint32_t>(frame.body[0]) | (frame.body[1] << 8) | (frame.body[2] << 16) |
                        (static_cast<std::uint32_t>(frame.body[3]) << 24);
    }
  }
  if (position == 0 && (frame.Type() != kIdentify || frame.body.size() != 32)) {
    Problem("first command is " + std::to_string(frame.Type()) + " of " + std::to_string(frame.body.size()) +
            " bytes, not a 32-byte CMD_IDENTIFY");
  }
  if (position == 1) {
    WireBytesT expected = WireBytes("01 00 00 00 FF FF FF FF");
    // The 8 bytes given above are filled up with zeros to 24, and the whole body must match.
    expected.resize(24, 0);
    if (frame.Type() != kRequestKeepAlive2 || frame.body != expected) {
      Problem("second command is " + std::to_string(frame.Type()) + " " + WireHex(frame.body) +
              ", not CMD_REQUESTKEEPALIVE2 " + WireHex(expected));
    }
  }
  switch (frame.Type()) {
    case kIdentify:
      if (options_.identify) Send(connection, kIdentify, IdentifyRecord());
      break;
    case kRequestKeepAlive2:
      if (options_.masterMessage) {
        SendMasterMessage(index);
        log_->Note("keep-alive: master message sent to " + std::to_string(DeviceId(index)));
      }
      break;
    case kEndSession:
      Send(connection, kDisconnect, [&] {
        WireBytesT body;
        KeepAlivePutLE(body, options_.clientId, 4);
        return body;
      }());
      break;
    case kBuddy:
    case kBuddyEncrypted:
      OnBuddy(index, frame);
      break;
    case kRouterCmd:
      OnRouterPiece(index, frame);
      break;
    default:
      break;
  }
}

// Separates pings, which are answered here, from all other buddy commands, which OnDeviceBuddy
// collects.
void KeepAlivePeer::OnBuddy(std::size_t index, const FrameRecord& frame) {
  if (frame.body.size() < 24) {
    Problem("CMD_BUDDY of " + std::to_string(frame.body.size()) + " bytes, no routing header");
    return;
  }
  std::optional<WireBCommand> ping;
  // Only an unsealed frame can be a ping. The first piece of a longer command does not have to
  // parse on its own; it then goes on to OnDeviceBuddy.
  if (frame.Type() == kBuddy) ping = WireBCommand::Parse(frame.body.data() + 24, frame.body.size() - 24);
  if (!ping || ping->Class() != 3 || ping->type != 35 || ping->GetUInt(1) != 1u) {
    OnDeviceBuddy(index, frame);
    return;
  }
  // The answer repeats the device's hop list with this peer's ID at the end: {7} becomes {7, 100}
  // for client ID 100. A list set in the options replaces all of it.
  std::vector<std::int32_t> hops = ping->GetIntList(4).value_or(std::vector<std::int32_t>{});
  hops.push_back(static_cast<std::int32_t>(options_.clientId));
  if (options_.hops) hops = *options_.hops;
  WireBCommand pong(35, 3);
  pong.SetUInt(1, 2);
  pong.SetIntList(4, hops);
  // Six bytes are no whole number of 32-bit entries, so the list can't be read as valid.
  if (options_.pingAnswer == PingAnswer::MalformedHops) pong.params[4].resize(6);
  std::shared_ptr<PeerConnection> connection;
  {
    std::lock_guard lock(mutex_);
    // Pings are counted before the answer mode is looked at, so silent and late ones count too.
    ++pings_;
    if (options_.pingAnswer == PingAnswer::Silent) return;
    if (options_.pingAnswer == PingAnswer::Late) {
      // The pong waits with its client until ReleasePongs sends it.
      clients_[index].heldPongs.push_back(pong.Serialize());
      return;
    }
    connection = clients_[index].connection.lock();
  }
  Send(connection, kBuddy, pong.Serialize());
}

// Opens one piece of a device's command, adds it to what the client has sent so far, and parses
// the whole once a piece shorter than the maximum arrives. The caller has checked that the 24-byte
// header is there.
void KeepAlivePeer::OnDeviceBuddy(std::size_t index, const FrameRecord& frame) {
  const WireBytesT header(frame.body.begin(), frame.body.begin() + 24);
  const WireBytesT data(frame.body.begin() + 24, frame.body.end());
  std::optional<Sealing> sealing;
  WireBytesT plain;
  bool continues = false;
  if (frame.Type() == kBuddy) {
    plain = data;
    // Nothing marks the last piece except its size: a full one means that more follows.
    continues = data.size() == kMaxDeviceBuddyPiece;
  } else if (data.size() % 128 == 0) {
    // The size alone tells the two sealings apart. An AES piece is 4 bytes of checksum plus blocks
    // of 16, so it is never a multiple of 128.
    sealing = Sealing::Rsa;
    std::optional<WireBytesT> opened = mastercrypto::DecryptBlocks(data.data(), data.size(), KeepAlivePeerMasterKey());
    if (!opened) {
      Problem("device RSA buddy piece of " + std::to_string(data.size()) + " bytes does not decrypt");
      return;
    }
    plain = std::move(*opened);
    continues = data.size() == kMaxRsaPiece;
  } else {
    sealing = Sealing::Aes;
    const std::optional<SessionKeyT> key = BuddySessionKey();
    // 20 bytes is the smallest AES piece, a 4-byte checksum and one block of 16.
    if (!key || data.size() < 20 || (data.size() - 4) % 16 != 0) {
      Problem("device AES buddy piece of " + std::to_string(data.size()) +
              (key ? " bytes is no checksum and whole blocks" : " bytes before the buddy session key"));
      return;
    }
    plain.assign(data.begin() + 4, data.end());
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption aes;
    // Each piece starts its own CBC chain from the same IV, so it can be decrypted without the
    // pieces before it.
    const std::array<std::uint8_t, 16> iv{};
    aes.SetKeyWithIV(key->data(), key->size(), iv.data());
    aes.ProcessData(plain.data(), plain.data(), plain.size());
    const std::uint32_t checksum = static_cast<std::uint32_t>(data[0]) | (data[1] << 8) | (data[2] << 16) |
                                   (static_cast<std::uint32_t>(data[3]) << 24);
    // The checksum covers the plain bytes with their padding, so it can only be tested after
    // decryption. It also catches a wrong session key.
    if (KeepAlivePeerCrc(plain.data(), plain.size()) != checksum) {
      Problem("device AES buddy piece fails its checksum");
      return;
    }
    continues = plain.size() == kMaxAesPlainPiece;
  }

  std::optional<DeviceBuddy> complete;
  // The text is collected here because Problem takes the mutex held in the block below.
  std::string problem;
  {
    std::lock_guard lock(mutex_);
    Client& client = clients_[index];
    // The first piece fixes the type, sealing and routing header of the whole command; the headers
    // of later pieces are not kept.
    if (!client.buddy) {
      DeviceBuddy started;
      started.connection = frame.connection;
      started.type = frame.Type();
      started.sealing = sealing;
      started.routingHeader = header;
      client.buddy = std::move(started);
      client.buddyBytes.clear();
    }
    ++client.buddy->pieces;
    if (client.buddyBytes.size() + plain.size() > kKeepAlivePeerMaxDeviceBuddy) {
      problem = "device buddy command above " + std::to_string(kKeepAlivePeerMaxDeviceBuddy) + " bytes";
      // Everything collected is dropped, so the next piece is taken as the start of a new command.
      client.buddy.reset();
      client.buddyBytes.clear();
    } else {
      client.buddyBytes.insert(client.buddyBytes.end(), plain.begin(), plain.end());
      if (!continues) {
        WireBytesT bytes = std::move(client.buddyBytes);
        // A vector that was moved from has no specified content, so it is emptied before the next
        // command uses it.
        client.buddyBytes.clear();
        DeviceBuddy buddy = std::move(*client.buddy);
        client.buddy.reset();
        // Sealed pieces may end in zero padding.
        std::size_t length = bytes.size();
        // A command of 37 bytes arrives as 48, and the 11 zeros behind it are cut off before
        // parsing. If anything but zeros follows, the full length stays.
        if (buddy.sealing == Sealing::Aes) {
          const std::size_t used = KeepAlivePeerCommandLength(bytes);
          if (used != 0 && std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end(),
                                       [](std::uint8_t b) { return b == 0; })) {
            length = used;
          }
        }
        std::optional<WireBCommand> command = WireBCommand::Parse(bytes.data(), length);
        if (!command) {
          problem = "device buddy command of " + std::to_string(bytes.size()) + " bytes does not parse";
        } else {
          buddy.command = std::move(*command);
          // A type 4 command with 16 bytes in parameter 43 brings the session key. There is one
          // key for the whole peer, not one per connection, so the latest replaces the earlier; it
          // opens and seals all AES pieces from then on.
          if (buddy.command.type == 4 && buddy.command.params.count(43) != 0 &&
              buddy.command.params.at(43).size() == 16) {
            SessionKeyT key{};
            std::copy(buddy.command.params.at(43).begin(), buddy.command.params.at(43).end(), key.begin());
            buddySessionKey_ = key;
          }
          // The list gets a copy first, as the next line moves the command away.
          deviceBuddies_.push_back(buddy);
          complete = std::move(buddy);
        }
      }
    }
  }
  if (!problem.empty()) Problem(problem);
  if (complete) {
    log_->Note("keep-alive: device buddy command type " + std::to_string(complete->command.type) + " in " +
               std::to_string(complete->pieces) + " piece(s)");
    changed_.notify_all();
  }
}

// The held pongs are taken out under the lock and sent after it, in the order the pings came for
// each client. Clearing the list ensures that each goes out once; pongs for ended connections are
// dropped by Send.
void KeepAlivePeer::ReleasePongs() {
  std::vector<std::pair<std::shared_ptr<PeerConnection>, WireBytesT>> pongs;
  {
    std::lock_guard lock(mutex_);
    for (Client& client : clients_) {
      for (WireBytesT& pong : client.heldPongs) pongs.emplace_back(client.connection.lock(), std::move(pong));
      client.heldPongs.clear();
    }
  }
  for (const auto& [connection, pong] : pongs) Send(connection, kBuddy, pong);
}

// Takes one piece of a router command. Pieces for this peer or a service are collected and
// answered, pieces for another connected device are passed on, and for an unreachable target the
// sender may be told that there is no route.
void KeepAlivePeer::OnRouterPiece(std::size_t index, const FrameRecord& frame) {
  std::optional<WireRouterHeader> header = WireRouterHeader::Read(frame.body);
  if (!header) {
    // At most the first 32 bytes are shown, and fewer if the frame is shorter.
    Problem("malformed CMD_ROUTERCMD: " + WireHex(WireBytesT(frame.body.begin(),
                                                            frame.body.begin() + std::min<std::size_t>(frame.body.size(), 32))));
    return;
  }
  // This is worked out before the lock is taken, because IsServiceTarget locks the same mutex.
  const bool forMe = header->target == options_.clientId || IsServiceTarget(header->target);
  std::shared_ptr<PeerConnection> self;
  std::shared_ptr<PeerConnection> forwardTo;
  std::optional<RouterCommand> complete;
  {
    std::lock_guard lock(mutex_);
    Client& client = clients_[index];
    self = client.connection.lock();
    if (!forMe) {
      for (const Client& other : clients_) {
        // The sender's own connection is never chosen, so a command can't be sent back to where it
        // came from.
        if (other.deviceId == header->target && other.connection.lock() != self) forwardTo = other.connection.lock();
      }
    } else {
      // Pieces are collected per connection and per sender, so commands of two senders may arrive
      // interleaved without being mixed.
      WireBytesT& collected = client.partial[header->sender];
      // Flag 1 marks the first piece and flag 2 the last; a command in one piece carries both.
      // Starting anew discards what an unfinished command has left.
      if ((header->flags & 1) != 0) collected.clear();
      if (collected.size() + header->dataLength > kKeepAlivePeerMaxCommand) {
        client.partial.erase(header->sender);
      } else {
        collected.insert(collected.end(), frame.body.begin() + WireRouterHeader::kSize, frame.body.end());
        if ((header->flags & 2) != 0) {
          // Number and flags are those of the last piece, so an acknowledgement names the number
          // of the last piece.
          complete = RouterCommand{self->Id(), header->kind, header->sender, header->target, header->number,
                                   header->flags, std::move(collected)};
          client.partial.erase(header->sender);
          routerCommands_.push_back(*complete);
        }
      }
    }
  }
  if (forwardTo) {
    // Forwarded pieces go out one by one and unchanged; the receiving device puts them together.
    Send(forwardTo, kRouterCmd, frame.body);
    return;
  }
  if (forMe) {
    if (!complete) return;
    // The service is copied under the lock and called without it. Services such as AnswerTime lock
    // the mutex themselves, and a service may be replaced while it runs.
    InnerService service;
    {
      std::lock_guard lock(mutex_);
      const auto found = services_.find(complete->target);
      if (found != services_.end()) service = found->second;
    }
    ServiceReply reply;
    if (service) {
      reply = service(*complete);
      if (reply.silent) {
        log_->Note("keep-alive: the service at " + std::to_string(complete->target) + " stays silent");
        // A silent service suppresses even the plain acknowledgement, and its `then` step does not
        // run.
        return;
      }
    }
    if (reply.data) {
      // The service's data travels inside the acknowledgement, as parameter 4, next to the
      // command's number, its target and the result.
      WireBCommand ack(1, 11);
      ack.SetUInt(1, complete->number);
      ack.SetUInt(2, complete->target);
      ack.SetUInt(3, reply.result);
      ack.params[4] = std::move(*reply.data);
      SendRouterReply(self, complete->target, complete->sender, ack);
    } else if ((complete->flags & 4) != 0) {
      WireBCommand ack(1, 11);
      ack.SetUInt(3, 1);
      ack.SetUInt(1, complete->number);
      ack.SetUInt(2, complete->target);
      SendRouterReply(self, complete->target, complete->sender, ack);
    }
    // This runs after the reply was handed to the connection, and also when there was nothing to
    // reply.
    if (reply.then) reply.then();
    return;
  }
  // Flag 8 asks for this notice. Waiting for the last piece gives one notice per command instead
  // of one per piece.
  if ((header->flags & 2) != 0 && (header->flags & 8) != 0) {
    WireBCommand noRoute(2, 11);
    noRoute.SetUInt(1, header->number);
    noRoute.SetUInt(2, header->target);
    SendRouterReply(self, options_.clientId, header->sender, noRoute);
  }
}

// The reply is a router command too, of kind 1, sent on the connection the request came from.
// `sender` is the ID that the device had addressed, so it can match the answer to its request.
void KeepAlivePeer::SendRouterReply(const std::shared_ptr<PeerConnection>& connection, std::uint32_t sender,
                                    std::uint32_t target, const WireBCommand& reply) {
  std::uint32_t first = 0;
  {
    std::lock_guard lock(mutex_);
    first = nextNumber_++;
  }
  for (const WireBytesT& piece : WireRouterPieces(1, sender, target, reply.Serialize(), 0, first))
    Send(connection, kRouterCmd, piece);
}

void KeepAlivePeer::SetTimeService(TimeService service) {
  std::lock_guard lock(mutex_);
  timeService_ = std::move(service);
}

void KeepAlivePeer::SendIdentify(std::size_t index) { Send(ConnectionAt(index), kIdentify, IdentifyRecord()); }

void KeepAlivePeer::SendRouterCommand(std::size_t index, std::uint16_t kind, std::uint32_t sender,
                                      std::uint32_t target, const WireBytesT& payload, std::uint16_t lastFlags,
                                      std::size_t pieceData) {
  std::vector<WireBytesT> pieces;
  {
    std::lock_guard lock(mutex_);
    // The pieces are built and their numbers reserved under one lock, so parallel sends don't
    // share numbers. Three pieces starting at 10 take 10 to 12, and the next command starts at 13.
    pieces = WireRouterPieces(kind, sender, target, payload, lastFlags, nextNumber_, pieceData);
    nextNumber_ += static_cast<std::uint32_t>(pieces.size());
  }
  std::shared_ptr<PeerConnection> connection = ConnectionAt(index);
  for (const WireBytesT& piece : pieces) Send(connection, kRouterCmd, piece);
}

// Sends to a device by its ID instead of by connection index. The result is the number of the last
// piece, the one this peer's own acknowledgements name as well, or nothing if the device has no
// open connection.
std::optional<std::uint32_t> KeepAlivePeer::SendRouterCommandToDevice(std::uint32_t device, std::uint16_t kind,
                                                                     std::uint32_t sender, const WireBytesT& payload,
                                                                     std::uint16_t lastFlags) {
  std::shared_ptr<PeerConnection> connection;
  std::vector<WireBytesT> pieces;
  std::uint32_t last = 0;
  {
    std::lock_guard lock(mutex_);
    for (const Client& client : clients_) {
      // The loop does not stop at the first match, so after a reconnect the newest open connection
      // is used.
      if (client.deviceId == device && !client.connection.expired()) connection = client.connection.lock();
    }
    if (!connection) return std::nullopt;
    pieces = WireRouterPieces(kind, sender, device, payload, lastFlags, nextNumber_);
    nextNumber_ += static_cast<std::uint32_t>(pieces.size());
    last = nextNumber_ - 1;
  }
  for (const WireBytesT& piece : pieces) Send(connection, kRouterCmd, piece);
  return last;
}

void KeepAlivePeer::SendRouteCmdToClient(std::size_t index, std::uint32_t clientId, std::uint8_t innerType,
                                         const WireBytesT& innerData) {
  // The body is the ID (4 bytes), the inner type, a zero byte, the data length (2 bytes) and the
  // data. The inner data must therefore stay below 65536 bytes.
  WireBytesT body;
  KeepAlivePutLE(body, clientId, 4);
  body.push_back(innerType);
  body.push_back(0);
  KeepAlivePutLE(body, static_cast<std::uint32_t>(innerData.size()), 2);
  body.insert(body.end(), innerData.begin(), innerData.end());
  Send(ConnectionAt(index), kRouteCmdToClient, body);
}

void KeepAlivePeer::SendTimeout(std::size_t index) { Send(ConnectionAt(index), kTimeout, {}); }

// The body has four bytes; the reason fills the last two, lowest byte first.
void KeepAlivePeer::SendEndSession(std::size_t index, std::uint16_t reason) {
  WireBytesT body = {4, 0};
  KeepAlivePutLE(body, reason, 2);
  Send(ConnectionAt(index), kEndSession, body);
}

void KeepAlivePeer::SendFrame(std::size_t index, std::uint16_t type, const WireBytesT& body) {
  Send(ConnectionAt(index), type, body);
}

// The bytes go straight to the connection, without the choice between numbered and V1 frames that
// Send makes.
void KeepAlivePeer::SendRaw(std::size_t index, const WireBytesT& bytes) {
  if (std::shared_ptr<PeerConnection> connection = ConnectionAt(index)) connection->SendRaw(bytes);
}

void KeepAlivePeer::SendNewMasterLogin(std::size_t index, std::int32_t waitMs, std::optional<std::int32_t> flags) {
  WireBytesT body = KeepAlivePeerInt(static_cast<std::uint32_t>(waitMs));
  // Without flags the body is 4 bytes long, with flags 8.
  if (flags) KeepAlivePutLE(body, static_cast<std::uint32_t>(*flags), 4);
  Send(ConnectionAt(index), kNewMasterLogin, body);
}

// Unlike the buddy frames a device sends, these pieces carry no 24-byte routing header.
void KeepAlivePeer::SendBuddy(std::size_t index, const WireBCommand& command) {
  const WireBytesT bytes = command.Serialize();
  std::shared_ptr<PeerConnection> connection = ConnectionAt(index);
  // The device parses every piece first: a command that ends on a full piece
  // is complete there.
  for (std::size_t at = 0; at < bytes.size(); at += kMaxBuddyPiece) {
    const std::size_t piece = std::min(kMaxBuddyPiece, bytes.size() - at);
    Send(connection, kBuddy, WireBytesT(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(at + piece)));
  }
}

// Cuts the plain bytes into pieces and seals each on its own: padded with zeros to whole blocks,
// encrypted, with the checksum in front. OnDeviceBuddy opens the same layout.
std::vector<WireBytesT> KeepAlivePeer::SealAes(const WireBytesT& plain, const SessionKeyT& key) {
  std::vector<WireBytesT> pieces;
  std::size_t at = 0;
  // The loop runs at least once, so empty input still gives one piece, filled with a block of
  // zeros.
  do {
    const std::size_t size = std::min(kMaxAesPlainPiece, plain.size() - at);
    WireBytesT piece(plain.begin() + static_cast<std::ptrdiff_t>(at),
                     plain.begin() + static_cast<std::ptrdiff_t>(at + size));
    // Rounds up to whole blocks: 37 bytes become (37 + 15) / 16 * 16 = 48, and the sealed body 52
    // with its checksum.
    piece.resize((piece.size() + 15) / 16 * 16, 0);
    if (piece.empty()) piece.resize(16, 0);
    // The checksum has to be taken before the encryption, which overwrites `piece` in place.
    WireBytesT body = KeepAlivePeerInt(KeepAlivePeerCrc(piece.data(), piece.size()));
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes;
    const std::array<std::uint8_t, 16> iv{};
    aes.SetKeyWithIV(key.data(), key.size(), iv.data());
    aes.ProcessData(piece.data(), piece.data(), piece.size());
    body.insert(body.end(), piece.begin(), piece.end());
    pieces.push_back(std::move(body));
    at += size;
  } while (at < plain.size());
  return pieces;
}

std::optional<std::vector<WireBytesT>> KeepAlivePeer::SealRsa(const WireBytesT& plain, const WireBytesT& publicKeyBlob) {
  const std::optional<CryptoPP::RSA::PublicKey> key = mastercrypto::ReadPublicKeyBlob(publicKeyBlob);
  if (!key) return std::nullopt;
  const std::size_t block = key->GetModulus().ByteCount();
  // PKCS #1 v1.5 padding takes at least 11 bytes of each block, so a 128-byte block carries 117.
  // The division counts the whole blocks that fit into one piece.
  const std::size_t perPiece = kMaxRsaPiece / block * (block - 11);
  std::vector<WireBytesT> pieces;
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(perPiece, plain.size() - at);
    pieces.push_back(mastercrypto::EncryptBlocks(
        WireBytesT(plain.begin() + static_cast<std::ptrdiff_t>(at), plain.begin() + static_cast<std::ptrdiff_t>(at + size)),
        *key));
    at += size;
  } while (at < plain.size());
  return pieces;
}

// Gives nothing when the key for the chosen sealing is missing or can't be read: the session key
// for AES, the device's public key for RSA.
std::optional<std::vector<WireBytesT>> KeepAlivePeer::Seal(const WireBytesT& plain, Sealing sealing) const {
  if (sealing == Sealing::Aes) {
    const std::optional<SessionKeyT> key = BuddySessionKey();
    if (!key) return std::nullopt;
    return SealAes(plain, *key);
  }
  WireBytesT blob;
  {
    std::lock_guard lock(mutex_);
    blob = devicePublicKey_;
  }
  return SealRsa(plain, blob);
}

// False means that the command could not be sealed, and then nothing has been sent. True does not
// tell whether the connection was still open.
bool KeepAlivePeer::SendBuddyEncrypted(std::size_t index, const WireBCommand& command, Sealing sealing) {
  const std::optional<std::vector<WireBytesT>> pieces = Seal(command.Serialize(), sealing);
  if (!pieces) return false;
  std::shared_ptr<PeerConnection> connection = ConnectionAt(index);
  for (const WireBytesT& piece : *pieces) Send(connection, kBuddyEncrypted, piece);
  return true;
}

// Source and remote are always written; the other fields are left out when they are zero or empty,
// so the device sees no parameter for them.
WireBCommand KeepAlivePeer::RouteRequestCommand(const RouteRequest& request) {
  WireBCommand command;
  command.SetUInt(1, request.source);
  command.SetUInt(2, request.remote);
  if (!request.router.empty()) command.params[3] = KeepAlivePeerUtf16(request.router);
  if (request.access != 0) command.SetUInt(4, static_cast<std::uint32_t>(request.access));
  if (request.actionId != 0) command.SetUInt(5, static_cast<std::uint32_t>(request.actionId));
  if (!request.text.empty()) command.params[6] = KeepAlivePeerUtf16(request.text);
  if (request.accountId != 0) command.SetUInt(7, request.accountId);
  if (!request.startData.empty()) command.params[8] = request.startData;
  if (!request.sessionData.empty()) command.params[10] = request.sessionData;
  // tsUser is an optional, so 0 can be sent as a real value.
  if (request.tsUser) command.SetUInt(11, static_cast<std::uint32_t>(*request.tsUser));
  if (!request.dnsName.empty()) command.params[12] = WireBytesT(request.dnsName.begin(), request.dnsName.end());
  return command;
}

bool KeepAlivePeer::SendRouteRequest(std::size_t index, const RouteRequest& request, std::optional<Sealing> sealing) {
  const WireBytesT plain = RouteRequestCommand(request).Serialize();
  if (!sealing) {
    Send(ConnectionAt(index), kRequestRouteBuddy, plain);
    return true;
  }
  const std::optional<std::vector<WireBytesT>> pieces = Seal(plain, *sealing);
  // A route request is one carrier command.
  if (!pieces || pieces->size() != 1) return false;
  Send(ConnectionAt(index), kRequestRouteEncrypted, pieces->front());
  return true;
}

// Tells the partner of a granted route about it on the partner's own connection. Returns false
// when the partner has no open connection or the request can't be sealed.
bool KeepAlivePeer::RelayGrant(const GrantedRoute& grant, std::optional<Sealing> sealing) {
  std::optional<std::size_t> index;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      // As later matches replace earlier ones, the newest open connection of the partner is taken.
      if (clients_[i].deviceId == grant.partner && !clients_[i].connection.expired()) index = i;
    }
  }
  if (!index) {
    log_->Note("keep-alive: no channel of " + std::to_string(grant.partner) + " to relay a granted route to");
    return false;
  }
  RouteRequest request;
  // The request is written from the partner's side: the partner is the source and the requester
  // the remote end.
  request.source = grant.partner;
  request.remote = grant.requester;
  // Each char is widened by itself, which suits an ASCII router name.
  request.router = std::u16string(grant.router.begin(), grant.router.end());
  request.actionId = grant.routeValue;
  request.startData = grant.startData;
  request.sessionData = grant.requesterSignatureKey;
  request.dnsName = grant.dnsName;
  return SendRouteRequest(*index, request, sealing);
}

void KeepAlivePeer::SendLogFileRequest(std::size_t index, std::int32_t requestNumber) {
  WireBCommand request;
  request.type = 31;
  // This request and MasterMessage share type 31; parameter 7 tells them apart, with 11 here and 6
  // there.
  request.SetUInt(7, 11);
  request.SetUInt(3, static_cast<std::uint32_t>(requestNumber));
  SendBuddy(index, request);
}

WireBCommand KeepAlivePeer::MasterMessage() {
  WireBCommand message;
  message.type = 31;
  message.SetUInt(7, 6);
  message.SetUInt(30, 1);
  return message;
}

void KeepAlivePeer::SendMasterMessage(std::size_t index) { SendBuddy(index, MasterMessage()); }

// Must be called before anything is sealed with RSA.
void KeepAlivePeer::SetDevicePublicKey(const WireBytesT& blob) {
  std::lock_guard lock(mutex_);
  devicePublicKey_ = blob;
}

std::optional<KeepAlivePeer::SessionKeyT> KeepAlivePeer::BuddySessionKey() const {
  std::lock_guard lock(mutex_);
  return buddySessionKey_;
}

// Allows AES sealing before the device has sent a key; a later type 4 command with a key replaces
// this one.
void KeepAlivePeer::SetBuddySessionKey(const SessionKeyT& key) {
  std::lock_guard lock(mutex_);
  buddySessionKey_ = key;
}

std::vector<KeepAlivePeer::DeviceBuddy> KeepAlivePeer::DeviceBuddyCommands() const {
  std::lock_guard lock(mutex_);
  return deviceBuddies_;
}

bool KeepAlivePeer::WaitForDeviceBuddyCommands(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The count covers all commands since the start, so this returns at once if enough have come
  // already. It returns false if the time runs out first.
  return changed_.wait_for(lock, timeout, [&] { return deviceBuddies_.size() >= count; });
}

std::size_t KeepAlivePeer::PingCount() const {
  std::lock_guard lock(mutex_);
  return pings_;
}

std::vector<KeepAlivePeer::RouterCommand> KeepAlivePeer::RouterCommands() const {
  std::lock_guard lock(mutex_);
  return routerCommands_;
}

std::vector<std::string> KeepAlivePeer::Problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

// Gives 0 for an index that no connection has yet.
std::uint32_t KeepAlivePeer::DeviceId(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < clients_.size() ? clients_[index].deviceId : 0;
}

bool KeepAlivePeer::HasChannelOf(std::uint32_t device) const {
  std::lock_guard lock(mutex_);
  for (const Client& client : clients_) {
    // ID 0 never counts as a device, and a client whose connection has ended no longer has a
    // channel.
    if (device != 0 && client.deviceId == device && !client.connection.expired()) return true;
  }
  return false;
}

}  // namespace oxtest::peers
