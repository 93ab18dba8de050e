#pragma once

#include <vector>

#include "question/question_index.h"
#include "router.h"

namespace chati::service {

class answer_cache;
struct query_observers;

// The service's routes: each path, the methods it answers and its handler. Index and cache must
// outlive the routes; `observers` are told what each query came to.
std::vector<route> service_routes(const question_index& index, answer_cache& cache,
                                  const query_observers& observers);

}  // namespace chati::service
