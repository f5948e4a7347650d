#pragma once
// The dispatcher of one strand of the I/O service: what is posted to it runs
// one at a time, in order, on the service's threads. Dispatch runs inline
// only inside a handler of this strand.

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "core/runtime/IDispatcher.h"

namespace oxguibackend {

class IOServiceStrandDispatcher : public oxclientbase::IDispatcher {
 public:
  // A new strand of the process's I/O service.
  IOServiceStrandDispatcher();
  // A new strand of the given service.
  explicit IOServiceStrandDispatcher(boost::asio::io_context& service);

  void Post(Function function) override;
  void Dispatch(Function function) override;
  bool IsCurrent() const override;

 private:
  boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
};

}  // namespace oxguibackend
