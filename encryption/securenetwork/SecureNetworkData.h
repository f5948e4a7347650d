#pragma once
// What a receiver registered at the secure network gets for a received packet:
// the delivered data with the payload's command taken out.

#include "core/commands/BCommand.h"
#include "encryption/payload/IPayload.h"

#include <cstdint>
#include <memory>

namespace oxhelper {
class CRCmdAck;
}

namespace oxencrypt {

class ISecureNetwork;

struct SecureNetworkData {
  std::uint32_t senderID = 0;
  std::uint32_t targetID = 0;
  // A copy of the payload's command; an empty command when the payload carries none.
  oxhelper::BCommand command;
  std::uint32_t packetID = 0;
  // The secure network the packet arrived on.
  std::shared_ptr<ISecureNetwork> secureNetwork;
  std::shared_ptr<oxhelper::CRCmdAck> acknowledgement;
  PayloadPtr payload;
};

}  // namespace oxencrypt
