// The access log's latency text: the shortest exact decimal form of a duration, units ns to h.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace gatehouse::web::detail {

// Appends the latency text: "0s", "850ns", "12.345µs", "1.5ms", "59.999999999s", "1m1s",
// "26h0m0s". Above one minute the latency is first cut to whole seconds. Decimals carry no
// trailing zeros; hours keep counting with no larger unit.
void appendLatency(std::string& out, std::chrono::nanoseconds latency);

// Appends the latency text right-aligned in `width` characters (the micro sign counts as one);
// a longer text is written whole.
void appendLatencyField(std::string& out, std::chrono::nanoseconds latency, std::size_t width);

}  // namespace gatehouse::web::detail
