/*
 * Both constructors only fix the port class and protocol handed to CTcpConnection; all connection
 * behaviour comes from that base.
 */
#include "transport/connection/Port443Connection.h"

namespace oxasiolib {

Port443Connection::Port443Connection() : CTcpConnection(PortClass_443, Port443) {}

Port443Connection::Port443Connection(boost::asio::io_context& service, const oxhelper::DeadlineTimerFactory& timers)
    : CTcpConnection(service, PortClass_443, Port443, timers) {}

Port443Connection::~Port443Connection() = default;

}  // namespace oxasiolib
