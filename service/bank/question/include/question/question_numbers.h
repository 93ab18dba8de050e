#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace chati::service {

// The numbers of a question, read from its normalised (or compared) form: "2", "−6x", "3.5", "0",
// "1" and "2" in "x2−6x+3.5=0的两个根为x1,x2". A minus sign is part of its number, a coefficient
// goes with its variable ("6x" is not "6", "−x" is a number too), an index or a power is a number
// alone ("x2"), and each is spelled one way ("05" and "5.0" as "5"). Sorted.
using question_numbers = std::vector<std::u32string>;
question_numbers numbers_in(std::u32string_view norm);

// Whether stored question `stored` holds other numbers than `query` (both normalised;
// `query_numbers` those of the query): a number or a sign changed, a number missing or one extra.
// A query that is a part of the question (copied without its start or its end) is compared with
// that part.
bool other_numbers(std::u32string_view query, const question_numbers& query_numbers,
                   std::u32string_view stored);

}  // namespace chati::service
