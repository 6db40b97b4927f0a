// Sets the time zone (TZ) for the life of the object; the old TZ, or none, comes back
// afterwards.
#ifndef KORVANTX_TESTS_SUPPORT_SCOPED_ZONE_H_
#define KORVANTX_TESTS_SUPPORT_SCOPED_ZONE_H_

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace korvantx::testing {

class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_SCOPED_ZONE_H_
