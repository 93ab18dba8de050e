#include "http/query_path_warmup.h"

#include "http/access_log.h"
#include "question/normalize.h"
#include "text/gb18030.h"

namespace chati::service {

void warm_query_path() {
  // A traditional character: folding it reads the dictionaries.
  normalize_question("題目");
  // "单选" in GBK, which is not UTF-8: decoding it opens the converter.
  decode_utf8_or_gb18030("\xB5\xA5\xD1\xA1");
  // The C library reads the system's time zone at the first time it formats.
  format_access_line({});
}

}  // namespace chati::service
