#include "encryption/securenetwork/AsioStrand.h"

#include "core/runtime/BasicIOService.h"

#include <boost/asio/post.hpp>

namespace oxencrypt {

AsioStrand::AsioStrand() : m_strand(oxhelper::MakeStrand()) {}

AsioStrand::AsioStrand(boost::asio::io_context& ioService) : m_strand(boost::asio::make_strand(ioService)) {}

void AsioStrand::Post(std::function<void()> handler) { boost::asio::post(m_strand, std::move(handler)); }

}  // namespace oxencrypt
