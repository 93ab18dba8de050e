#pragma once

#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "http/access_log.h"

namespace chati::service {

// Access-log lines of the event loop running on this thread, handed to the sink together once
// the loop has run the work that was ready: under load one write carries the lines of many
// requests, and a lone request is still logged as soon as it is answered.
//
// Lines wait in the thread's own buffer, so the loop must call flush_access_log() when it stops,
// before its sink goes away: nothing logged is lost.
void log_after_ready_work(const log_sink& sink, const boost::asio::any_io_executor& loop,
                          std::string_view line);

// Hands this thread's waiting lines to their sink now.
void flush_access_log();

}  // namespace chati::service
