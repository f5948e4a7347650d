/*
 * Sends each question as a frame of type 18 on its own connection, waits once for the whole batch,
 * and splits each type 19 body into a code, a text and a binary part. RequestAll is the way to the
 * network: Register and UploadKeys build questions, hand them over and judge what comes back, and
 * a caller can batch the static builders and readers the same way. Frame handlers and the calling
 * thread meet only in one block of slots guarded by a mutex.
 */
#include "tests/peers/partner/PartnerAccount.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace oxtest::peers {

namespace {

constexpr std::uint8_t kMasterRequest = 18;
constexpr std::uint16_t kMasterAnswer = 19;
const std::string kBinaryMarker = "&Binary=";

// Reads "0@OK&Binary=" plus bytes as code 0, text "OK" and those bytes. Without an '@' the code is
// -1 and the whole body is searched for text and binary. The first marker ends the text, so a
// later one stays part of the binary.
PartnerAccount::Answer ReadAnswer(const std::vector<std::uint8_t>& body) {
  const std::string bytes(body.begin(), body.end());
  const std::size_t at = bytes.find('@');
  PartnerAccount::Answer answer;
  try {
    // stoi throws on a missing or too large number; that becomes -1 too, which the readers below
    // refuse because they require 0.
    answer.code = at == std::string::npos ? -1 : std::stoi(bytes.substr(0, at));
  } catch (const std::exception&) {
    answer.code = -1;
  }
  const std::string rest = at == std::string::npos ? bytes : bytes.substr(at + 1);
  const std::size_t marker = rest.find(kBinaryMarker);
  answer.text = rest.substr(0, marker);
  if (marker != std::string::npos) {
    answer.binary.assign(rest.begin() + static_cast<std::ptrdiff_t>(marker + kBinaryMarker.size()), rest.end());
  }
  return answer;
}

}  // namespace

PartnerAccount::PartnerAccount(boost::asio::ip::tcp::endpoint master, std::chrono::milliseconds wait)
    : master_(std::move(master)), wait_(wait) {}

std::vector<std::optional<PartnerAccount::Answer>> PartnerAccount::RequestAll(const std::vector<Question>& questions) {
  // The first answer of each connection, filled in by the connections' thread.
  struct Arrived {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<std::vector<std::uint8_t>>> bodies;
  };
  // Shared with the handlers, so a frame that comes in after this call has returned still finds
  // its slot alive.
  const auto arrived = std::make_shared<Arrived>();
  // Sized before any handler exists: each one then writes its own index and the vector never
  // moves.
  arrived->bodies.resize(questions.size());
  std::vector<std::shared_ptr<PeerConnection>> connections(questions.size());
  for (std::size_t i = 0; i < questions.size(); ++i) {
    connections[i] = client_.Connect(master_, false);
    // The slot stays empty, and the wait below does not count it.
    if (!connections[i]) continue;
    // Set before Start, so no frame can arrive without a handler. Only the first answer on a
    // connection is kept.
    connections[i]->SetFrameHandler([arrived, i](const FrameRecord& frame) {
      if (frame.Type() != kMasterAnswer) return;
      {
        std::lock_guard lock(arrived->mutex);
        if (!arrived->bodies[i]) arrived->bodies[i] = frame.body;
      }
      arrived->changed.notify_all();
    });
    connections[i]->Start();
    std::vector<std::uint8_t> body(questions[i].text.begin(), questions[i].text.end());
    if (!questions[i].binary.empty()) {
      body.insert(body.end(), kBinaryMarker.begin(), kBinaryMarker.end());
      body.insert(body.end(), questions[i].binary.begin(), questions[i].binary.end());
    }
    connections[i]->SendV1(kMasterRequest, body);
  }
  std::vector<std::optional<std::vector<std::uint8_t>>> bodies;
  {
    std::unique_lock lock(arrived->mutex);
    // One deadline for the batch. On a timeout the result is ignored and the answers that did
    // arrive are still returned; an empty batch passes at once.
    arrived->changed.wait_for(lock, wait_, [&] {
      for (std::size_t i = 0; i < questions.size(); ++i) {
        if (connections[i] && !arrived->bodies[i]) return false;
      }
      return true;
    });
    // Copied under the lock, since the connections are still open and a late answer may be written
    // meanwhile.
    bodies = arrived->bodies;
  }
  for (const std::shared_ptr<PeerConnection>& connection : connections) {
    if (connection) connection->Close();
  }
  std::vector<std::optional<Answer>> answers(questions.size());
  for (std::size_t i = 0; i < questions.size(); ++i) {
    if (bodies[i]) answers[i] = ReadAnswer(*bodies[i]);
  }
  return answers;
}

PartnerAccount::Question PartnerAccount::Registration() { return {"f=Reg&midv=0&aguid=partner", {}}; }

// Takes the number before the first ':', or the whole text without one: "100000900:x" gives
// 100000900. Zero and values beyond 32 bits are refused, not truncated.
std::optional<std::uint32_t> PartnerAccount::RegisteredId(const std::optional<Answer>& answer) {
  if (!answer || answer->code != 0) return std::nullopt;
  try {
    const unsigned long id = std::stoul(answer->text.substr(0, answer->text.find(':')));
    if (id == 0 || id > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<std::uint32_t>(id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

PartnerAccount::Question PartnerAccount::KeyQuestion(const std::string& function, std::uint32_t account) {
  return {"f=" + function + "&clientid=" + std::to_string(account), {}};
}

// An "OK" without binary bytes counts as no key.
std::optional<std::vector<std::uint8_t>> PartnerAccount::KeyIn(const std::optional<Answer>& answer) {
  if (!answer || answer->code != 0 || answer->text != "OK" || answer->binary.empty()) return std::nullopt;
  return answer->binary;
}

// One question always yields one slot, even when the connection failed, so front() exists.
std::optional<std::uint32_t> PartnerAccount::Register() { return RegisteredId(RequestAll({Registration()}).front()); }

// The two uploads are independent: on false, one of them may have been stored, and nothing is
// undone.
bool PartnerAccount::UploadKeys(std::uint32_t id, const std::vector<std::uint8_t>& exchangeBlob,
                                const std::vector<std::uint8_t>& signatureBlob) {
  const std::string account = "&id=" + std::to_string(id);
  const std::vector<std::optional<Answer>> answers =
      RequestAll({{"f=SetPublicKey" + account, exchangeBlob}, {"f=SetSignatureKey" + account, signatureBlob}});
  for (const std::optional<Answer>& answer : answers) {
    if (!answer || answer->code != 0 || answer->text != "OK") return false;
  }
  return true;
}

}  // namespace oxtest::peers
