#pragma once
// What every route of the service shares: the store, the event streams, the request log, the faults, and
// the keys. Built once by the Service and handed to the route tables by reference.
#include <cstdint>
#include <string>

#include "devservice/event_hub.h"
#include "devservice/faults.h"
#include "devservice/request_log.h"
#include "devservice/store.h"

namespace ovaro::devservice {

struct Context {
  Store& store;
  EventHub& events;
  RequestLog& log;
  FaultTable& faults;
  std::string service_key;     // this instance's own secret: bearer tokens, presigned URLs, manifest tokens
  std::string payload_secret;  // the 44 bytes shared with the client for its signed payloads
  std::string transport_key;   // Base64 of the AES-256 key shared with the client
  std::string base_url;        // "http://127.0.0.1:<port>", known once the port is bound
  std::int64_t access_ttl_secs = 3600;
  std::int64_t refresh_ttl_secs = 30 * 86400;
};

}  // namespace ovaro::devservice
