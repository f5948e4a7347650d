#pragma once
// A descriptor watched for reading on the main queue: when it becomes
// readable the read callback runs once on the main thread; the source is then
// disarmed until enableCallBacks() arms it again. invalidate() closes the
// descriptor (exactly once; again, and in the destructor, it does nothing
// more); no callback runs after it. Main thread only.
#include <boost/asio/posix/stream_descriptor.hpp>

#include <functional>
#include <memory>

namespace oxplatform {

class FileDescriptorSource : public std::enable_shared_from_this<FileDescriptorSource> {
 public:
  using ReadCallback = std::function<void()>;

  // Takes the descriptor (closed by invalidate); null when it cannot be
  // wrapped (the descriptor is then closed as well).
  static std::shared_ptr<FileDescriptorSource> Create(int fd, ReadCallback callback);
  ~FileDescriptorSource();
  FileDescriptorSource(const FileDescriptorSource&) = delete;
  FileDescriptorSource& operator=(const FileDescriptorSource&) = delete;

  // Arms the source for one read callback; nothing when armed already or
  // invalidated.
  void enableCallBacks();
  void invalidate();
  bool isValid() const { return m_valid; }
  // The descriptor; -1 once invalidated.
  int fileDescriptor() const;

 private:
  FileDescriptorSource(int fd, ReadCallback callback);

  boost::asio::posix::stream_descriptor m_descriptor;
  int m_fd;
  ReadCallback m_callback;
  bool m_valid = true;
  bool m_armed = false;
};

}  // namespace oxplatform
