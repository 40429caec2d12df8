// JSON texts that the tests and benchmarks of the readers share.
#pragma once

#include <cstddef>
#include <string>

namespace vantorel::testing {

// "k0":0,"k1":0,... : as many small keys as fit in about `bytes`, no comma after the last.
std::string small_keys(std::size_t bytes);

}  // namespace vantorel::testing
