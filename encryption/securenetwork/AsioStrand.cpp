/*
 * Queues handlers on an asio strand, which runs them one at a time, in the order posted.
 */
#include "encryption/securenetwork/AsioStrand.h"

#include "core/runtime/BasicIOService.h"

#include <boost/asio/post.hpp>

#include <mutex>
#include <utility>

namespace oxencrypt {

AsioStrand::AsioStrand() : m_strand(oxhelper::MakeStrand()) {}

AsioStrand::AsioStrand(boost::asio::io_context& ioService) : m_strand(boost::asio::make_strand(ioService)) {}

std::function<void(std::function<void()>)> AsioStrand::OrderedPoster() {
  struct Lazy {
    std::once_flag once;
    std::shared_ptr<AsioStrand> strand;
  };
  return [lazy = std::make_shared<Lazy>()](std::function<void()> handler) {
    // The strand is made at the first post, once even if threads race; copies of the returned
    // function share it through lazy.
    std::call_once(lazy->once, [&lazy] { lazy->strand = Create(); });
    lazy->strand->Post(std::move(handler));
  };
}

void AsioStrand::Post(std::function<void()> handler) { boost::asio::post(m_strand, std::move(handler)); }

}  // namespace oxencrypt
