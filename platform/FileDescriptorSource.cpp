/*
 * Waits on the main queue for a file descriptor to become readable and then runs a callback. Each
 * enableCallBacks arms a single wait, so it must be called again for the next notice; invalidate
 * ends the source for good.
 */
#include "platform/FileDescriptorSource.h"

#include <unistd.h>

#include <boost/system/error_code.hpp>

#include <utility>

#include "platform/MainQueue.h"

namespace oxplatform {

std::shared_ptr<FileDescriptorSource> FileDescriptorSource::Create(int fd, ReadCallback callback) {
  if (fd < 0) return nullptr;
  try {
    return std::shared_ptr<FileDescriptorSource>(new FileDescriptorSource(fd, std::move(callback)));
  } catch (const boost::system::system_error&) {
    ::close(fd);
    return nullptr;
  }
}

FileDescriptorSource::FileDescriptorSource(int fd, ReadCallback callback)
    : m_descriptor(MainQueue(), fd), m_fd(fd), m_callback(std::move(callback)) {}

FileDescriptorSource::~FileDescriptorSource() { invalidate(); }

void FileDescriptorSource::enableCallBacks() {
  // At most one wait is pending: further calls before it fires do nothing.
  if (!m_valid || m_armed) return;
  m_armed = true;
  m_descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                          [weak = weak_from_this()](const boost::system::error_code& ec) {
                            // The wait holds only a weak reference, so it does not keep the source
                            // alive; the locked one does while the callback runs.
                            const auto self = weak.lock();
                            if (!self) return;
                            // Cleared before the callback, which can therefore arm the next wait
                            // itself.
                            self->m_armed = false;
                            if (ec || !self->m_valid || !self->m_callback) return;
                            // The callback may invalidate or release the source: it runs on a copy.
                            const ReadCallback callback = self->m_callback;
                            callback();
                          });
}

void FileDescriptorSource::invalidate() {
  // Makes a second call harmless, such as the destructor's after an explicit invalidate.
  if (!m_valid) return;
  m_valid = false;
  boost::system::error_code ignored;
  m_descriptor.cancel(ignored);
  m_descriptor.close(ignored);
  ReadCallback released = std::move(m_callback);
  m_callback = nullptr;
}

int FileDescriptorSource::fileDescriptor() const { return m_valid ? m_fd : -1; }

}  // namespace oxplatform
