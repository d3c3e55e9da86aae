#include "http/unreachable.h"

namespace ovaro::http {

UnreachableReports UNREACHABLE;

void UnreachableReports::report() {
  seen_.store(true);
  signal_.notify();
}

bool UnreachableReports::take() { return seen_.exchange(false); }

}  // namespace ovaro::http
