#pragma once

#include <vector>

#include "bank/question_index.h"
#include "router.h"

namespace chati::service {

class answer_cache;

// The service's routes: each path, the methods it answers and its handler. Index and cache must
// outlive the routes.
std::vector<route> service_routes(const question_index& index, answer_cache& cache);

}  // namespace chati::service
