#pragma once
// Results in assertions: the error text of a failed result, "<ok>" for a success.
#include <string>

namespace ovaro::testing {

template <class Result>
std::string error_of(const Result& result) {
  return result ? std::string("<ok>") : result.error();
}

}  // namespace ovaro::testing
