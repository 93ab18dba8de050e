/*
 * Builds the service's three routes: the question query, which may be refused with 429 before
 * answer_query runs, and two health endpoints that only read the index. The handlers capture index
 * and cache by reference, observers by copy and the limit pointer by value, so only the first two
 * must outlive the routes.
 */
#include "routes.h"

#include <string>

#include "address_rate_limit.h"
#include "answer_cache.h"
#include "answer_json.h"
#include "http/http_error.h"
#include "query_endpoint.h"
#include "service_metrics.h"

namespace chati::service {
namespace {

constexpr const char* json_type = "application/json; charset=utf-8";

}  // namespace

std::vector<route> service_routes(const question_index& index, answer_cache& cache,
                                  const query_observers& observers, address_rate_limit* limit) {
  return {
      {"/tmbx/qutimu.php",
       {"GET"},
       [&index, &cache, observers, limit](const routed_request& request) {
         if (limit) {
           if (const auto wait = limit->take(request.client)) {
             if (observers.metrics) observers.metrics->count_rate_limited("/tmbx/qutimu.php");
             // The 429 is counted under the query path before the throw, so refused queries show
             // in the metrics even though no lookup runs; the wait limit->take returned goes with
             // the error.
             throw http_error::too_many_requests(*wait);
           }
         }
         return answer_query(request.target, request.format, index, &cache, observers);
       }},
      {"/healthz",
       {"GET"},
       [&index](const routed_request&) {
         return http_answer{200, json_type, health_json(index), {}, {}};
       }},
      {"/readyz",
       {"GET"},
       [&index](const routed_request&) {
         // Readiness answers 503 until index.ready() holds, while /healthz always answers 200.
         return http_answer{index.ready() ? 200 : 503, json_type, readiness_json(index), {}, {}};
       }},
  };
}

}  // namespace chati::service
