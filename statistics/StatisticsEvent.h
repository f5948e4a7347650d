#pragma once
// An event type of the usage statistics, named by four short codes (namespace,
// library, group, event), and the reporting of statistics under it.
//
// Reporting: code fills a protocol-buffer message and calls Send on the
// event. The report goes to the installed writer only when a writer and a
// configuration are installed and the configuration enables the event;
// otherwise the message is not even serialised. Reporting never fails towards
// the reporter: whatever goes wrong is logged and the report dropped, since
// reports are also sent from destructors and teardown paths.

#include "core/runtime/ByteArrayTuple.h"
#include "statistics/IStatisticsConfiguration.h"
#include "statistics/IStatisticsWriter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace google::protobuf {
class MessageLite;
}

namespace oxhelper {

// Returned by StatisticsEvent::Install: whoever holds it keeps the writer
// alive; the installation itself holds the writer only weakly.
struct StatisticsHandle {
  std::shared_ptr<IStatisticsWriter> writer;
  std::weak_ptr<IStatisticsWriter> weakWriter;
};

class StatisticsEvent {
 public:
  using Header = StatisticsHeader;
  // Fields added to the header of every report; the event's own fields win.
  using HeaderProvider = std::function<Header()>;

  // The header is {"N": nameSpace, "L": library, "G": group, "E": event}. The
  // key is registered as live when all four codes are non-empty (throws
  // StatisticsEventBurnedException for a burned key); otherwise the id is 0.
  StatisticsEvent(const std::string& nameSpace, const std::string& library, const std::string& group,
                  const std::string& event);
  StatisticsEvent(const StatisticsEvent&) = default;
  StatisticsEvent& operator=(const StatisticsEvent&) = default;
  virtual ~StatisticsEvent();

  std::int32_t GetId() const { return m_id; }
  const Header& GetHeader() const { return m_header; }

  // Decodes an event from its byte form: a list of texts, each a 32-bit
  // little-endian length and that many bytes. Four texts give that event;
  // any other number, or a burned key, the event of four empty codes. A
  // length field cut short or a length past the end throws CException.
  static StatisticsEvent FromByteArray(const ByteArrayTuple& bytes);

  // Installs the writer and the configuration (which may be empty) for every
  // later Send, holding both weakly, and registers this component as the
  // core's statistics event sender.
  static StatisticsHandle Install(const std::shared_ptr<IStatisticsWriter>& writer,
                                  const std::shared_ptr<IStatisticsConfiguration>& configuration);
  // Releases the handle's writer, removes the default-header provider and the
  // core's statistics event sender. Reports are dropped from the moment the
  // writer has no other holder.
  static void Uninstall(StatisticsHandle& handle);
  // Replaces the default-header provider (empty removes it).
  static void SetDefaultHeader(HeaderProvider provider);

  // Reports the message under this event (see above). Safe from any thread.
  void Send(const google::protobuf::MessageLite& message) const;

 private:
  void SendOrThrow(const google::protobuf::MessageLite& message) const;

  Header m_header;
  std::int32_t m_id = 0;
};

}  // namespace oxhelper
