// Where the manual is, as the run's banner says it: the host knows where it was installed.
#ifndef KORVANTX_RUNTIME_MANUAL_LINES_H_
#define KORVANTX_RUNTIME_MANUAL_LINES_H_

#include <array>
#include <string_view>

namespace korvantx {

// The two lines of the banner that say where the manual is, without line ends.
std::array<std::string_view, 2> ManualLines();

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_MANUAL_LINES_H_
