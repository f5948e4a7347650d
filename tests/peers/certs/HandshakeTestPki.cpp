/*
 * Builds a small certificate chain on top of TestPki: its root signs a CA certificate, and that CA
 * signs a machine certificate for each of the two parties. IDs, keys and times are constants, so
 * the material matches from one process to the next apart from the signatures. Everything is made
 * once in the constructor, and ValidityProof can later issue further proofs under the same CA.
 */
#include "tests/peers/certs/HandshakeTestPki.h"

#include "encryption/certificates/CertificateMutable.h"
#include "encryption/certificates/CertificateValidator.h"
#include "encryption/certificates/CertificateValidityResult.h"
#include "encryption/certificates/CertificationAuthority.h"
#include "encryption/crypto/CryptoKey.h"
#include "tests/peers/certs/TestPki.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>

namespace oxtest {

namespace {

// A fixed certificate ID: the byte repeated.
boost::uuids::uuid HandshakePkiId(std::uint8_t idByte) {
  boost::uuids::uuid id{};
  std::fill(id.begin(), id.end(), idByte);
  return id;
}

}  // namespace

const HandshakeTestPki& HandshakeTestPki::Get() {
  static const HandshakeTestPki pki;
  return pki;
}

boost::posix_time::ptime HandshakeTestPki::Time() {
  return boost::posix_time::ptime(boost::gregorian::date(2030, 1, 1));
}

// The key comes first because the CA certificate carries it as its public key. Both must be set
// before MakeParty, which signs with them.
HandshakeTestPki::HandshakeTestPki() : m_caKey(TestPki::Get().CAKey()) {
  oxencrypt::CertificateMutable ca;
  ca.SetCertificateType(oxencrypt::CERT_CA);
  ca.SetCertificateID(HandshakePkiId(0xCA));
  ca.SetPublicKey(m_caKey);
  m_ca = TestPki::Get().RootAuthority().SignCertificate(ca, std::make_shared<oxencrypt::CertificateValidatorCA>());
  m_client = MakeParty(1000001, {7, 9}, 0xC1, 0);
  m_server = MakeParty(2000002, {}, 0x5E, 1);
  std::vector<std::uint8_t> sessionKey(32);
  // The 32 bytes run from 0x40 to 0x5F.
  for (std::size_t i = 0; i < sessionKey.size(); ++i) sessionKey[i] = static_cast<std::uint8_t>(0x40 + i);
  m_sessionKey = std::make_shared<oxencrypt::CryptoKeyAES>(
      false, oxhelper::CByteArrayWrapper(sessionKey.data(), sessionKey.size()));
}

HandshakeTestPki::Party HandshakeTestPki::MakeParty(std::uint32_t wendrakeId, std::vector<std::uint32_t> providerIds,
                                                    std::uint8_t idByte, std::size_t keyIndex) const {
  const auto& key = TestPki::Get().MachineKey(keyIndex);
  oxencrypt::CertificateMutable certificate;
  certificate.SetCertificateType(oxencrypt::CERT_MACHINE);
  certificate.SetCertificateID(HandshakePkiId(idByte));
  certificate.SetPublicKey(key);
  certificate.SetWendrakeID(wendrakeId);
  // With an empty list, as for the server, the field is left out of the certificate; the validator
  // below still gets the empty list to check against.
  if (!providerIds.empty()) certificate.SetProviderIDs(providerIds);
  Party party;
  party.wendrakeId = wendrakeId;
  party.providerIds = providerIds;
  // The CA object exists just for this signature. CertificateData pairs the signed certificate
  // with its machine key.
  party.data = oxencrypt::CertificateData(
      oxencrypt::CertificationAuthority(m_ca, m_caKey)
          .SignCertificate(certificate,
                           std::make_shared<oxencrypt::CertificateValidatorMachine>(wendrakeId, providerIds)),
      key);
  // Needs the finished certificate, which the proof is about. The end date lies ten years after
  // Time(), so the proof is still valid at the reference time.
  party.proof = ValidityProof(party.data.certificate, "20400101T000000");
  return party;
}

oxhelper::CByteArrayWrapper HandshakeTestPki::ValidityProof(const oxencrypt::Certificate& certificate,
                                                            const char* validUntil) const {
  // The test PKI's CA signs with the same key; only the CA's ID differs.
  const TestPki& testPki = TestPki::Get();
  oxhelper::BCommand result = testPki.ValidityResultCommand(certificate, validUntil);
  // The CA's ID goes in before SignValidityResult, so that the signature is made with this CA
  // named in the command.
  result.AddParamUuid(oxencrypt::ValidityResultField::CACertificateID, m_ca.GetCertificateID().first);
  testPki.SignValidityResult(result);
  return oxhelper::CByteArrayWrapper(result.Serialize(), 1);
}

}  // namespace oxtest
