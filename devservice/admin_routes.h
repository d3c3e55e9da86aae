#pragma once
// The test-control API on the service's own port, under /__admin/: the request log, faults, reset, event
// pushes, tokens, encrypted details and the state the clients created. Local use only; never faulted and
// never recorded.
#include "devservice/router.h"

namespace ovaro::devservice {

class Service;

void add_admin_routes(Router& router, Service& service);

}  // namespace ovaro::devservice
