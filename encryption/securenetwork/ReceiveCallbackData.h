#pragma once
// What a connection delivers for every packet it received and decrypted; the
// connection map and the receive filters pass it on unchanged.

#include "encryption/securenetwork/Context.h"
#include "encryption/payload/IPayload.h"

#include <cstdint>
#include <memory>

namespace oxhelper {
class CRCmdAck;
}

namespace oxencrypt {

struct ReceiveCallbackData {
  std::uint32_t senderID = 0;
  std::uint32_t targetID = 0;
  PayloadPtr payload;
  std::uint32_t packetID = 0;
  // How the receiver answers: its content travels back to the sender.
  std::shared_ptr<oxhelper::CRCmdAck> acknowledgement;
  Context context;
};

}  // namespace oxencrypt
