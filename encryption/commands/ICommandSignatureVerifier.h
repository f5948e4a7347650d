#pragma once
// Checks a command's signature against the signer's certificate, and that the
// parameters that matter are among the signed ones.

#include "core/commands/BCommand.h"

#include <cstdint>
#include <memory>
#include <set>

namespace oxencrypt {

class Certificate;

class ICommandSignatureVerifier {
 public:
  using IdSet = std::set<std::uint8_t>;

  class IFactory {
   public:
    virtual ~IFactory() = default;
    // Empty (after a level-300 line) for a certificate that cannot verify
    // signatures. Never throws.
    virtual std::shared_ptr<ICommandSignatureVerifier> Create(const Certificate& certificate) const = 0;
  };

  virtual ~ICommandSignatureVerifier() = default;
  // True when parameter signatureParam is the signer's signature over the
  // signed parameters that parameter listParam lists, and the list names every
  // required id and every optional id the command holds. False after a
  // level-300 line otherwise; never throws.
  virtual bool Verify(const oxhelper::BCommand& command, std::uint8_t listParam, std::uint8_t signatureParam,
                      const IdSet& requiredIds, const IdSet& optionalIds) = 0;
};

}  // namespace oxencrypt
