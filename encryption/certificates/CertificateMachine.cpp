/*
 * Gives typed access to the fields of a machine certificate on top of the base class's parsing.
 * Each constructor lets the base parse or copy first and then drops the content if the type does
 * not fit, so IsValid alone tells whether the getters may be called. The getters read the command
 * afresh on each call and throw on an invalid object.
 */
#include "encryption/certificates/CertificateMachine.h"

#include "core/runtime/CException.h"
#include "platform/LittleEndian.h"

#include <sstream>

namespace oxencrypt {

CertificateMachine::CertificateMachine(const oxhelper::ByteArrayTuple& bytes) : Certificate(bytes) {
  DropUnlessMachine();
}

CertificateMachine::CertificateMachine(const oxhelper::CByteArrayWrapper& bytes) : Certificate(bytes) {
  DropUnlessMachine();
}

CertificateMachine::CertificateMachine(const Certificate& certificate) : Certificate(certificate) {
  DropUnlessMachine();
}

void CertificateMachine::DropUnlessMachine() {
  // IsValid is tested first so that the type is read only from a certificate that has content.
  if (IsValid() && GetCertificateType().first != CERT_MACHINE) Drop();
}

std::pair<std::uint32_t, bool> CertificateMachine::GetWendrakeID() const {
  ThrowIfInvalid("CertificateMachine::GetWendrakeID");
  return {m_command->GetParamUInt(CertificateField::WendrakeID).second, IsFieldSigned(CertificateField::WendrakeID)};
}

std::pair<std::vector<std::uint32_t>, bool> CertificateMachine::GetProviderIDs() const {
  ThrowIfInvalid("CertificateMachine::GetProviderIDs");
  const std::string_view bytes = oxhelper::ByteArrayView(m_command->GetParam(CertificateField::ProviderIDs));
  std::vector<std::uint32_t> ids;
  ids.reserve(bytes.size() / 4);
  // Testing i + 4 keeps each read inside the buffer: 10 bytes give IDs at offsets 0 and 4, and the
  // last 2 bytes are left out.
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    ids.push_back(oxplatform::GetUInt32LE(reinterpret_cast<const std::uint8_t*>(bytes.data() + i)));
  }
  return {std::move(ids), IsFieldSigned(CertificateField::ProviderIDs)};
}

std::wstring CertificateMachine::ToString() const {
  std::wstring text = BaseText();
  // Has to return here, because both getters below throw for an invalid certificate.
  if (!IsValid()) return text + L" No Machine Data";
  std::wostringstream machine;
  const auto id = GetWendrakeID();
  machine << L" WendrakeID: " << id.first << SignedMark(id.second) << L" AdditionalIDs: [ ";
  const auto providers = GetProviderIDs();
  for (std::uint32_t provider : providers.first) machine << provider << L" ";
  machine << L"]" << SignedMark(providers.second);
  return text + machine.str();
}

}  // namespace oxencrypt
