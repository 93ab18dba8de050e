#pragma once

#include <memory>
#include <string_view>

#include "store/miss_store.h"
#include "store/operator_store.h"
#include "store/question_store.h"
#include "store/traffic_store.h"

namespace chati::service {

// The unanswered questions on a PostgreSQL primary, table `miss`. Several servers add to it at
// once; each batch is written in the order of its keys, so that two never wait on each other's
// rows in a circle.
std::unique_ptr<miss_store> open_postgresql_miss_store(std::string_view url);

// The console's operators and audit on a PostgreSQL primary.
std::unique_ptr<operator_store> open_postgresql_operator_store(std::string_view url);

// The questions on a PostgreSQL primary, read by id.
std::unique_ptr<question_store> open_postgresql_question_store(std::string_view url);

// The servers' traffic by hour on a PostgreSQL primary, table `traffic_hour`.
std::unique_ptr<traffic_store> open_postgresql_traffic_store(std::string_view url);

}  // namespace chati::service
