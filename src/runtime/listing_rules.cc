/*
 * Hands back the host's mark and verdicts unchanged, so a rule is altered in the host layer alone.
 */
#include "runtime/listing_rules.h"

#include "host/listing_rules.h"

namespace korvantx {

std::string_view UploaderMark() { return host::kUploaderMark; }

bool IsPointerRemark(std::string_view line) { return host::IsPointerRemark(line); }

bool IsListingRemark(std::string_view line) { return host::IsListingRemark(line); }

}  // namespace korvantx
