#pragma once

#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "http/access_log.h"

namespace chati::service {

// Access-log lines of the event loop running on this thread, handed to the sink together a tenth
// of a second after the first of them (or once they fill a pipe's atomic write): one write
// carries the lines of many requests, and a lone request is logged within that time.
//
// Lines wait in the thread's own buffer, so the loop must call flush_access_log() when it stops,
// before its sink goes away: nothing logged is lost.
void log_batched(const log_sink& sink, const boost::asio::any_io_executor& loop,
                 std::string_view line);

// Hands this thread's waiting lines to their sink now.
void flush_access_log();

}  // namespace chati::service
