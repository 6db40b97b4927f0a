/*
 * Turns the state of an open input channel into plain values for the host's file system, keeping
 * nothing here between calls.
 */
#include "runtime/read_ahead_hints.h"

#include "host/file_system.h"
#include "runtime/channel_table.h"
#include "runtime/line_input.h"

namespace korvantx {

void HintAreasAfter(int16_t pointerChannel, std::string_view listingPath) {
  const LineReader* pointer = FindInputChannel(pointerChannel);
  // The null test comes first because `device` is read through the pointer.
  if (pointer == nullptr || pointer->device) return;
  host::FileSystem::AreaHint hint;
  hint.pointerHandle = pointer->file;
  hint.nextLineAt = NextLineAt(*pointer);
  hint.unixLines = pointer->lineEnds == LineEnds::kUnix;
  hint.listing = listingPath;
  host::Files().ReadAheadAreas(hint);
}

void HintEntriesOf(int16_t listingChannel, std::string_view dosFolder) {
  const LineReader* listing = FindInputChannel(listingChannel);
  if (listing == nullptr || listing->device) return;
  const FileStatusAtOpen* status = StatusAtOpen(*listing);
  // Without a status the host still gets the handle and folder, with null for the entry.
  if (status == nullptr) {
    host::Files().ReadAhead(listing->file, nullptr, dosFolder);
    return;
  }
  host::FoundEntry entry;
  entry.name = status->name;
  entry.size = status->size;
  entry.modified = status->modified;
  entry.attributes = status->attributes;
  // `entry` is a local, so its address is good only until this function returns.
  host::Files().ReadAhead(listing->file, &entry, dosFolder);
}

void HintEntryLine(int64_t line) { host::Files().EntryLine(line); }

}  // namespace korvantx
