// The run's hints to the host's read-ahead: what the run will open next, so that the host may
// bring it into its cache beside the run. A hint changes nothing the run reads or writes; where
// the host reads nothing ahead it costs nothing.
#ifndef KORVANTX_RUNTIME_READ_AHEAD_HINTS_H_
#define KORVANTX_RUNTIME_READ_AHEAD_HINTS_H_

#include <cstdint>
#include <string_view>

namespace korvantx {

// The areas after the current one are named by the lines that follow on input channel
// `pointerChannel`, from where its next line begins; `listingPath` is the current area's
// listing, as its pointer line wrote it. Nothing is hinted when the channel is not open for
// input or is a character device.
void HintAreasAfter(int16_t pointerChannel, std::string_view listingPath);

// The entries of the listing open on input channel `listingChannel` are opened next, in its
// order, from the DOS folder `dosFolder`. Nothing is hinted when the channel is not open for
// input or is a character device.
void HintEntriesOf(int16_t listingChannel, std::string_view dosFolder);

// The entry about to be opened comes from line `line` of the current listing.
void HintEntryLine(int64_t line);

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_READ_AHEAD_HINTS_H_
