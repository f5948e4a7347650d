/*
 * Forwards the datagram buffer interface to one pooled buffer and gives that buffer back when the
 * handle is destroyed. The handle keeps no datagram state of its own: header, payload, flags and
 * handlers live in the buffer, so a change made through the handle is a change to the pooled
 * object. The forwarders use the buffer without a null check, so a handle has to be built around a
 * real one, as the factory does.
 */
#include "transport/udp/UdpCmdBufferHandle.h"

#include "transport/udp/UdpCmdBufferCommon.h"
#include "transport/udp/UdpCmdBufferFactory.h"

#include <utility>

namespace oxasiolib {

UdpCmdBufferHandle::UdpCmdBufferHandle(std::shared_ptr<UdpCmdBufferCommon> buffer,
                                       std::shared_ptr<UdpCmdBufferFactory> factory)
    : m_buffer(std::move(buffer)), m_factory(std::move(factory)) {}

UdpCmdBufferHandle::~UdpCmdBufferHandle() {
  // The move leaves m_buffer empty, so the pool gets this handle's reference and not a second one.
  // ReturnToPool runs while m_factory still holds the factory, even if this handle is its last
  // owner. Without a factory the reference is dropped with the member.
  if (m_factory) m_factory->ReturnToPool(std::move(m_buffer));
}

// A receive goes PrepareBuffers, fill, Commit. The room handed out belongs to the buffer, so the
// handle has to outlive a pending read into it.
MutableByteRanges UdpCmdBufferHandle::PrepareBuffers(std::size_t n) { return m_buffer->PrepareBuffers(n); }
ConstByteRanges UdpCmdBufferHandle::GetDataBuffers() const { return m_buffer->GetDataBuffers(); }
void UdpCmdBufferHandle::Commit(std::size_t n) { m_buffer->Commit(n); }
void UdpCmdBufferHandle::Consume(std::size_t n) { m_buffer->Consume(n); }
std::size_t UdpCmdBufferHandle::GetTotalSize() const { return m_buffer->GetTotalSize(); }

PeekStreamBuf& UdpCmdBufferHandle::GetStreamBuf() { return m_buffer->GetStreamBuf(); }
const PeekStreamBuf& UdpCmdBufferHandle::GetStreamBuf() const {
  // shared_ptr does not pass its own constness on to the object, so the cast is what selects the
  // const overload.
  return static_cast<const UdpCmdBufferCommon&>(*m_buffer).GetStreamBuf();
}
int UdpCmdBufferHandle::GetKind() const { return m_buffer->GetKind(); }
// After false the handle still owns the buffer and returns it as usual.
bool UdpCmdBufferHandle::SetCommand(const oxhelper::CCommand& command) { return m_buffer->SetCommand(command); }
void UdpCmdBufferHandle::Clear() { m_buffer->Clear(); }
std::uint16_t UdpCmdBufferHandle::GetCCmdType() const { return m_buffer->GetCCmdType(); }
std::uint16_t UdpCmdBufferHandle::PeekCCmdType() const { return m_buffer->PeekCCmdType(); }
const std::uint8_t* UdpCmdBufferHandle::PeekCCmdBuffer(std::size_t n) const { return m_buffer->PeekCCmdBuffer(n); }
UdpPacketNumber UdpCmdBufferHandle::GetPacketNumber() const { return m_buffer->GetPacketNumber(); }
void UdpCmdBufferHandle::SetPacketNumber(const UdpPacketNumber& number) { m_buffer->SetPacketNumber(number); }
UdpPacketNumber UdpCmdBufferHandle::GetAckNumber() const { return m_buffer->GetAckNumber(); }
void UdpCmdBufferHandle::SetAckNumber(const UdpPacketNumber& number) { m_buffer->SetAckNumber(number); }
bool UdpCmdBufferHandle::IsProtected() const { return m_buffer->IsProtected(); }
void UdpCmdBufferHandle::SetProtectionNumber(const UdpPacketNumber& number) { m_buffer->SetProtectionNumber(number); }
void UdpCmdBufferHandle::AddFlags(std::uint8_t flags) { m_buffer->AddFlags(flags); }
std::uint8_t UdpCmdBufferHandle::GetFlags() const { return m_buffer->GetFlags(); }
bool UdpCmdBufferHandle::IsNumbered() const { return m_buffer->IsNumbered(); }
bool UdpCmdBufferHandle::IsUnnumbered() const { return m_buffer->IsUnnumbered(); }
bool UdpCmdBufferHandle::IsFirstPart() const { return m_buffer->IsFirstPart(); }
bool UdpCmdBufferHandle::IsLastPart() const { return m_buffer->IsLastPart(); }
bool UdpCmdBufferHandle::NeedsSendCache() const { return m_buffer->NeedsSendCache(); }
bool UdpCmdBufferHandle::IsProbeStart() const { return m_buffer->IsProbeStart(); }
bool UdpCmdBufferHandle::IsProbeSecond() const { return m_buffer->IsProbeSecond(); }
bool UdpCmdBufferHandle::HasConnectionNumber(std::uint16_t number) const {
  return m_buffer->HasConnectionNumber(number);
}
void UdpCmdBufferHandle::SetConnectionNumber(std::uint16_t number) { m_buffer->SetConnectionNumber(number); }
std::uint16_t UdpCmdBufferHandle::GetConnectionNumber() const { return m_buffer->GetConnectionNumber(); }
void UdpCmdBufferHandle::SetHandlers(CompletionHandler sent, CompletionHandler acknowledged) {
  m_buffer->SetHandlers(std::move(sent), std::move(acknowledged));
}
const UdpCmdBufferHandle::CompletionHandler& UdpCmdBufferHandle::GetSentHandler() const {
  return m_buffer->GetSentHandler();
}
const UdpCmdBufferHandle::CompletionHandler& UdpCmdBufferHandle::GetAcknowledgedHandler() const {
  return m_buffer->GetAcknowledgedHandler();
}
bool UdpCmdBufferHandle::IsBypass() const { return m_buffer->IsBypass(); }
void UdpCmdBufferHandle::SetBypass(bool bypass) { m_buffer->SetBypass(bypass); }
std::uint32_t UdpCmdBufferHandle::GetReservedCapacity() const { return m_buffer->GetReservedCapacity(); }

}  // namespace oxasiolib
