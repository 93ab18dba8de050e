#pragma once

#include <vector>

#include "question/question_index.h"
#include "router.h"

namespace chati::service {

class address_rate_limit;
class answer_cache;
struct query_observers;

// The service's routes: each path, the methods it answers and its handler. Index, cache and
// limit must outlive the routes; `observers` are told what each query came to. A query past its
// client's `limit` (null: none) is refused with 429 before it is looked up.
std::vector<route> service_routes(const question_index& index, answer_cache& cache,
                                  const query_observers& observers,
                                  address_rate_limit* limit = nullptr);

}  // namespace chati::service
