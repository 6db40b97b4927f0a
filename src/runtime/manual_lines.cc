/*
 * Fetches the same host lines as BannerManualLines in platform_words.cc, unaltered.
 */
#include "runtime/manual_lines.h"

#include "host/help_text.h"

namespace korvantx {

std::array<std::string_view, 2> ManualLines() { return host::BannerManualLines(); }

}  // namespace korvantx
