#pragma once
// An I/O service with worker threads of its own and one strand of it, as the
// product runs an HTTP client: tests and benchmarks run CurlEasy and
// CurlMultiShared on it and post their own steps onto the strand.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace oxtest {

class CurlTestLoop {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  explicit CurlTestLoop(unsigned threads = 2)
      : work_(boost::asio::make_work_guard(io_)), strand_(std::make_shared<Strand>(boost::asio::make_strand(io_))) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // Stops the service; what is still queued is destroyed unrun with it.
  ~CurlTestLoop() { Stop(); }
  CurlTestLoop(const CurlTestLoop&) = delete;
  CurlTestLoop& operator=(const CurlTestLoop&) = delete;

  boost::asio::io_context& Io() { return io_; }
  const std::shared_ptr<Strand>& GetStrand() const { return strand_; }

  // Runs `step` on the strand and returns its result (never from the strand itself).
  template <class Step>
  auto OnStrand(Step step) -> std::invoke_result_t<Step> {
    using Result = std::invoke_result_t<Step>;
    std::packaged_task<Result()> task(std::move(step));
    std::future<Result> result = task.get_future();
    boost::asio::post(*strand_, [&task] { task(); });
    return result.get();
  }
  // Returns once everything posted onto the strand before it has run.
  void Drain() {
    OnStrand([] {});
  }

  void Stop() {
    work_.reset();
    io_.stop();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::shared_ptr<Strand> strand_;
  std::vector<std::thread> threads_;
};

}  // namespace oxtest
