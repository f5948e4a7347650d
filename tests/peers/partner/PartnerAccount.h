#pragma once
// The partner's account at a master (the local lab's): it registers, uploads
// its key blobs and fetches a device's, each a plain master request (18) on
// a connection of its own, answered by 19 ("<code>@<text>", a binary part
// after "&Binary="). On the peer kit; no class of the device.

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
  struct Answer {
    std::int32_t code = 0;
    std::string text;
    std::vector<std::uint8_t> binary;
  };

  // `wait` bounds each request.
  PartnerAccount(boost::asio::ip::tcp::endpoint master, std::chrono::milliseconds wait);

  // One request ("f=...&..." and the binary part, when any); none when the
  // master was not reached or did not answer in time.
  std::optional<Answer> Request(const std::string& text, const std::vector<std::uint8_t>& binary = {});
  // "Reg": the new account's ID; none when the master gave none.
  std::optional<std::uint32_t> Register();
  // "SetPublicKey" and "SetSignatureKey" for the account; false when either
  // was not taken.
  bool UploadKeys(std::uint32_t id, const std::vector<std::uint8_t>& exchangeBlob,
                  const std::vector<std::uint8_t>& signatureBlob);
  // "GetPublicKey" or "GetSignatureKey" of another account; none when the
  // master has none.
  std::optional<std::vector<std::uint8_t>> KeyOf(const std::string& function, std::uint32_t account);

 private:
  const boost::asio::ip::tcp::endpoint master_;
  const std::chrono::milliseconds wait_;
  PeerClient client_;
};

}  // namespace oxtest::peers
