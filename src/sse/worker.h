#pragma once
// The event-stream worker: keeps one GET of the exam API's student events open while the network is
// online and a student is signed in, sends every hint it reads on HINTS and keeps CONNECTED up while a
// stream is open. Tag "[SSE]".
#include <memory>
#include <stop_token>
#include <thread>

#include "base/result.h"
#include "http/client.h"
#include "sync/services.h"

namespace ovaro::sse {

// One connection, from the request to the end of the stream. Ends normally when the service closes the
// stream; fails with "connect: <cause>", "HTTP <status>" (a 404 after 120 s of quiet) or
// "stream: <cause>".
Status connect_and_consume(http::Client& client, sync::Services& services, const http::HeaderMap& headers,
                           std::stop_token stop = {});

// Starts the worker on a thread of its own; it runs until the thread is asked to stop.
std::jthread start_sse_worker(std::shared_ptr<sync::Services> services);

}  // namespace ovaro::sse
