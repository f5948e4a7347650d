#pragma once
// The partner's account at a master (the local lab's): it registers, uploads
// its key blobs and fetches a device's, each a plain master request (18) on
// a connection of its own, answered by 19 ("<code>@<text>", a binary part
// after "&Binary="). Requests that do not depend on each other go out
// together and take one round trip. On the peer kit; no class of the device.

#include "tests/peers/wire/PeerClient.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peers {

class PartnerAccount {
 public:
  // A request: "f=...&..." and the binary part, when any.
  struct Question {
    std::string text;
    std::vector<std::uint8_t> binary;
  };
  struct Answer {
    std::int32_t code = 0;
    std::string text;
    std::vector<std::uint8_t> binary;
  };

  // `wait` bounds each request (requests sent together, all of them).
  PartnerAccount(boost::asio::ip::tcp::endpoint master, std::chrono::milliseconds wait);

  // The requests at once: all are sent before the first answer is awaited.
  // The answers in the order of the questions; none where the master was not
  // reached or did not answer in time.
  std::vector<std::optional<Answer>> RequestAll(const std::vector<Question>& questions);

  // "Reg", and the new account's ID read from its answer (none when the
  // master gave none).
  static Question Registration();
  static std::optional<std::uint32_t> RegisteredId(const std::optional<Answer>& answer);
  // "GetPublicKey" or "GetSignatureKey" of an account, and the key read from
  // its answer (none when the master has none).
  static Question KeyQuestion(const std::string& function, std::uint32_t account);
  static std::optional<std::vector<std::uint8_t>> KeyIn(const std::optional<Answer>& answer);

  std::optional<std::uint32_t> Register();
  // "SetPublicKey" and "SetSignatureKey" for the account, together; false
  // when either was not taken.
  bool UploadKeys(std::uint32_t id, const std::vector<std::uint8_t>& exchangeBlob,
                  const std::vector<std::uint8_t>& signatureBlob);

 private:
  const boost::asio::ip::tcp::endpoint master_;
  const std::chrono::milliseconds wait_;
  PeerClient client_;
};

}  // namespace oxtest::peers
