// Sets the time zone (TZ) for the life of the object; the old TZ, or none, comes back
// afterwards.
#ifndef KORVANTX_TESTS_SUPPORT_SCOPED_ZONE_H_
#define KORVANTX_TESTS_SUPPORT_SCOPED_ZONE_H_

#include <cstdlib>
#include <optional>
#include <string>

#include "support/environment.h"

namespace korvantx::testing {

class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    SetEnvironment("TZ", zone);
    ReadTimeZoneAgain();
  }
  ~ScopedZone() {
    SetEnvironment("TZ", saved_ ? saved_->c_str() : nullptr);
    ReadTimeZoneAgain();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_SCOPED_ZONE_H_
