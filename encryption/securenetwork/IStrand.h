#pragma once
// Where the work of one handshake (or connection) runs: handlers posted to one
// strand never run at the same time, and never inside Post.

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace oxencrypt {

class IStrand : public std::enable_shared_from_this<IStrand> {
 public:
  virtual ~IStrand() = default;
  virtual void Post(std::function<void()> handler) = 0;

  // A callable that, when called, posts a call of `handler` with copies of
  // its arguments to this strand. It keeps the strand alive; whatever the
  // handler holds lives until the posted call has run. The strand must be
  // owned by a shared pointer.
  template <class Handler>
  auto PostWrapper(Handler handler) {
    return [strand = shared_from_this(), handler = std::move(handler)](auto&&... args) {
      strand->Post([handler, arguments = std::make_tuple(std::decay_t<decltype(args)>(args)...)]() mutable {
        std::apply(handler, std::move(arguments));
      });
    };
  }
};

}  // namespace oxencrypt
