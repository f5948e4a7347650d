#pragma once
// The strand of the secure channel over an asio I/O service: by default a new
// strand of the process-wide service.

#include "encryption/securenetwork/IStrand.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <memory>

namespace oxencrypt {

class AsioStrand : public IStrand {
 public:
  // A new strand of the process-wide I/O service.
  AsioStrand();
  explicit AsioStrand(boost::asio::io_context& ioService);

  static std::shared_ptr<AsioStrand> Create() { return std::make_shared<AsioStrand>(); }
  // Posts every handler it is given to one strand of the process-wide I/O
  // service, made at the first post (so that making the poster needs no
  // running service): handlers posted through one poster keep their order.
  static std::function<void(std::function<void()>)> OrderedPoster();

  void Post(std::function<void()> handler) override;

 private:
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
};

}  // namespace oxencrypt
