#pragma once

namespace chati::service {

// Makes on the calling thread what the first questions would otherwise make on an event loop: the
// script folding's table (read from dictionary files), the GB18030 converter (a module the C
// library loads) and the access log's time zone. After a start from a cold page cache each of them
// waits for the disk, and every question behind it on its loop waits too. Call it before the server
// says it is ready, on the thread that then runs the first loop: the converter is kept per thread.
void warm_query_path();

}  // namespace chati::service
