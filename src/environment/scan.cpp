/*
 * Takes one snapshot in a blocking sequence on the calling thread, from the timestamp to the hmac.
 */
#include "environment/scan.h"

#include "environment/ble.h"

namespace ovaro::environment {

EnvironmentSnapshot take_snapshot(platform::Radio& radio, base::Clock& clock, std::string_view attempt_id,
                                  std::string_view salt, std::string_view prev_hmac, const db::Key& key,
                                  std::uint32_t sequence) {
  EnvironmentSnapshot s;
  s.timestamp = clock.system_ms();
  s.attempt_id = attempt_id;
  s.sequence = sequence;
  s.prev_hmac = prev_hmac;
  s.wifi = make_networks(salt, radio.scan_wifi().networks);
  base::pause_for(clock, kWifiToBlePause);
  s.ble = scan_ble(radio, clock, kBleScanSeconds);
  // Has to come last, because the hmac is computed from the network hashes and device count filled
  // in above.
  seal(s, key);
  return s;
}

}  // namespace ovaro::environment
