// How the run tells the lines of a pointer file and of a listing apart. The rules are the
// host's (host/listing_rules.h), written once for the run and for the threads that read the
// same files ahead of it; these are the run's way to them.
#ifndef KORVANTX_RUNTIME_LISTING_RULES_H_
#define KORVANTX_RUNTIME_LISTING_RULES_H_

#include <string_view>

namespace korvantx {

// What stands between an entry's description and its uploader ("' ").
std::string_view UploaderMark();

// A pointer line the run passes over: ";" or "!" in its first column.
bool IsPointerRemark(std::string_view line);

// A listing line the run passes over without a word: an empty one, or one that begins with a
// blank, "*", ";" or "!".
bool IsListingRemark(std::string_view line);

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_LISTING_RULES_H_
