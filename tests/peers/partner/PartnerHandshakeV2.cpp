/*
 * Runs one side of a handshake, as requester or responder, on an io_context with a thread of its
 * own. Start and Received post their work to a strand, so calls into the handshake do not overlap;
 * its outcomes come back through Handler to Report, which sends any message and, at the end,
 * stores the keys or marks failure. Those two results are guarded by a mutex so that other threads
 * can poll them through Keys and Failed.
 */
#include "tests/peers/partner/PartnerHandshakeV2.h"

#include "core/commands/BCommand.h"
#include "encryption/handshake/HandshakeClient.h"
#include "encryption/handshake/HandshakeServer.h"
#include "encryption/handshake/KeepAliveEncryptionSettings.h"
#include "encryption/securenetwork/AsioStrand.h"
#include "tests/peers/certs/TestPki.h"
#include "tests/peers/securenetwork/InMemoryHandshake.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cstddef>

namespace oxtest::peers {

namespace {

constexpr std::uint32_t kPartnerConnectionId = 1;

// Half the material each way, at most 48 bytes of it, zero-padded: key, then
// IV.
partnercrypto::V1Keys SplitMaterial(const oxhelper::CByteArrayWrapper& material, bool requester) {
  // With 64 bytes each half gives 32 and the last 16 stay zero; with 128, bytes 0 to 47 and 64 to
  // 111 are used and the rest of each half is skipped.
  const std::size_t size = material.GetSize();
  const std::uint8_t* bytes = size == 0 ? nullptr : material.GetBuffer().get();
  const std::size_t half = size / 2;
  const std::size_t taken = std::min(half, partnercrypto::kMaterialLength);
  partnercrypto::Material first{};
  partnercrypto::Material second{};
  if (bytes) {
    std::copy(bytes, bytes + taken, first.begin());
    std::copy(bytes + half, bytes + half + taken, second.begin());
  }
  // The first half is what the requester sends with. The responder swaps the two, so one side's
  // sending material is the other's receiving.
  return requester ? partnercrypto::V1Keys{first, second} : partnercrypto::V1Keys{second, first};
}

// The test PKI's machine key the partner's certificates are made over.
constexpr std::size_t kPartnerMachineKey = 1;

}  // namespace

void PartnerHandshakeV2::Prepare() { (void)TestPki::Get().MachineKey(kPartnerMachineKey); }

// The work guard keeps run() from returning while nothing is queued. It takes its executor from
// io_, so io_ must be initialized before it.
PartnerHandshakeV2::PartnerHandshakeV2(Options options, Send send, Done done)
    : options_(std::move(options)), send_(std::move(send)), done_(std::move(done)), work_(io_.get_executor()) {
  const TestPki& pki = TestPki::Get();
  const oxencrypt::CertificateData data = pki.MachineCertificate(options_.ownId, {}, kPartnerMachineKey);
  device_ = std::make_unique<HandshakeDevice>(options_.ownId, std::vector<std::uint32_t>{}, data,
                                              pki.ValidityResult(data.certificate, "20400101T000000"), pki.CA(),
                                              boost::posix_time::from_iso_string(options_.time));
  strand_ = std::make_shared<oxencrypt::AsioStrand>(io_);
  HandshakeDevice::Options on;
  on.strand = strand_;
  // Both pointers share one object here. For a responder client_ stays null, which is how Start
  // knows there is nothing to open.
  if (options_.requester) {
    auto client = device_->MakeClient(options_.deviceId, kPartnerConnectionId, on);
    client_ = client;
    handshake_ = client;
  } else {
    handshake_ = device_->MakeServer(kPartnerConnectionId, on);
  }
  // Last, so that everything the posted work uses is set before the thread runs.
  thread_ = std::thread([this] { io_.run(); });
}

// Posted work and handlers hold a bare this, so the thread must have ended before the members go.
PartnerHandshakeV2::~PartnerHandshakeV2() { Stop(); }

// Work still queued is dropped. A second call, such as the destructor's after an explicit one,
// finds nothing to join. Not to be called from a callback on thread_, since a thread cannot join
// itself.
void PartnerHandshakeV2::Stop() {
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

void PartnerHandshakeV2::Start() {
  if (!client_) return;
  strand_->Post([this] { client_->Connect(Handler(), device_->context); });
}

// The body is captured by value because the caller's may be gone when the strand gets to it. One
// that is empty or does not parse is dropped without touching the handshake.
void PartnerHandshakeV2::Received(const std::vector<std::uint8_t>& body) {
  strand_->Post([this, body] {
    oxhelper::BCommand command;
    if (body.empty() || !command.DeserializeComplete(oxhelper::MakeByteArrayTuple(body.data(), body.size()))) return;
    handshake_->HandleCommand(command, Handler(), device_->context);
  });
}

oxencrypt::IHandshakeHandler::HandlerFunction PartnerHandshakeV2::Handler() {
  return [this](oxencrypt::IHandshakeHandler::Result result, const oxencrypt::Context&, std::uint32_t,
                const std::optional<oxhelper::CByteArrayWrapper>& bytes) {
    std::optional<std::vector<std::uint8_t>> message;
    // An empty buffer is treated as no message, so nothing is sent for it.
    if (bytes && bytes->GetSize() > 0) {
      message.emplace(bytes->GetBuffer().get(), bytes->GetBuffer().get() + bytes->GetSize());
    }
    Report(result, message);
  };
}

void PartnerHandshakeV2::Report(int result, const std::optional<std::vector<std::uint8_t>>& message) {
  // Sent before the result is looked at: a final step can carry a message too, and it has to go
  // out before done_ hears of the end.
  if (message && !message->empty()) send_(*message);
  if (result == oxencrypt::IHandshakeHandler::Continue) return;
  bool established = false;
  if (result == oxencrypt::IHandshakeHandler::Finished) {
    const auto settings =
        std::dynamic_pointer_cast<const oxencrypt::KeepAliveEncryptionSettings>(handshake_->GetEncryptionSettings());
    // A finished handshake whose settings are of another type or not valid still counts as failed.
    if (settings && settings->IsValid()) {
      std::lock_guard lock(mutex_);
      keys_ = SplitMaterial(settings->GetKeyMaterial(), options_.requester);
      established = true;
    }
  }
  if (!established) {
    std::lock_guard lock(mutex_);
    failed_ = true;
  }
  // Called with the mutex released, so the callback may itself ask for Keys or Failed.
  if (done_) done_(established);
}

// A copy, and none until a handshake has finished with valid settings.
std::optional<partnercrypto::V1Keys> PartnerHandshakeV2::Keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

bool PartnerHandshakeV2::Failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace oxtest::peers
