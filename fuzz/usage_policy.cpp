// The stored usage policy: read, and written back to the same policy.
#include "fuzz_support.hpp"
#include "tarnwell/contracts/policy.hpp"

namespace contracts = tarnwell::contracts;
namespace fuzz = tarnwell::fuzz;

TW_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto policy = contracts::UsagePolicy::from_json(fuzz::text(data, size));
  if (!policy.has_value()) {
    return 0;
  }
  const auto again = contracts::UsagePolicy::from_json(policy->to_json());
  TW_FUZZ_EXPECT(again.has_value() && *again == *policy);
  return 0;
}
