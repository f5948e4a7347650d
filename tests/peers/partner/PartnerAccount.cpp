#include "tests/peers/partner/PartnerAccount.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace oxtest::peers {

namespace {

constexpr std::uint8_t kMasterRequest = 18;
constexpr std::uint16_t kMasterAnswer = 19;
const std::string kBinaryMarker = "&Binary=";

}  // namespace

PartnerAccount::PartnerAccount(boost::asio::ip::tcp::endpoint master, std::chrono::milliseconds wait)
    : master_(std::move(master)), wait_(wait) {}

std::optional<PartnerAccount::Answer> PartnerAccount::Request(const std::string& text,
                                                              const std::vector<std::uint8_t>& binary) {
  const std::shared_ptr<PeerConnection> connection = client_.Connect(master_, false);
  if (!connection) return std::nullopt;
  struct Arrived {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::vector<std::uint8_t>> body;
  };
  const auto arrived = std::make_shared<Arrived>();
  connection->SetFrameHandler([arrived](const FrameRecord& frame) {
    if (frame.Type() != kMasterAnswer) return;
    {
      std::lock_guard lock(arrived->mutex);
      if (!arrived->body) arrived->body = frame.body;
    }
    arrived->changed.notify_all();
  });
  connection->Start();
  std::vector<std::uint8_t> body(text.begin(), text.end());
  if (!binary.empty()) {
    body.insert(body.end(), kBinaryMarker.begin(), kBinaryMarker.end());
    body.insert(body.end(), binary.begin(), binary.end());
  }
  connection->SendV1(kMasterRequest, body);
  std::optional<std::vector<std::uint8_t>> got;
  {
    std::unique_lock lock(arrived->mutex);
    arrived->changed.wait_for(lock, wait_, [&] { return arrived->body.has_value(); });
    got = arrived->body;
  }
  connection->Close();
  if (!got) return std::nullopt;
  const std::string bytes(got->begin(), got->end());
  const std::size_t at = bytes.find('@');
  Answer answer;
  try {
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

std::optional<std::uint32_t> PartnerAccount::Register() {
  const std::optional<Answer> answer = Request("f=Reg&midv=0&aguid=partner");
  if (!answer || answer->code != 0) return std::nullopt;
  try {
    const unsigned long id = std::stoul(answer->text.substr(0, answer->text.find(':')));
    if (id == 0 || id > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<std::uint32_t>(id);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool PartnerAccount::UploadKeys(std::uint32_t id, const std::vector<std::uint8_t>& exchangeBlob,
                                const std::vector<std::uint8_t>& signatureBlob) {
  const std::string account = "&id=" + std::to_string(id);
  const std::optional<Answer> exchange = Request("f=SetPublicKey" + account, exchangeBlob);
  const std::optional<Answer> signature = Request("f=SetSignatureKey" + account, signatureBlob);
  return exchange && exchange->code == 0 && exchange->text == "OK" && signature && signature->code == 0 &&
         signature->text == "OK";
}

std::optional<std::vector<std::uint8_t>> PartnerAccount::KeyOf(const std::string& function, std::uint32_t account) {
  const std::optional<Answer> answer = Request("f=" + function + "&clientid=" + std::to_string(account));
  if (!answer || answer->code != 0 || answer->text != "OK" || answer->binary.empty()) return std::nullopt;
  return answer->binary;
}

}  // namespace oxtest::peers
