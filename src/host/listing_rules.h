// How the lines of a pointer file and of a listing are told apart: written once, for the run
// and for the threads that read the same files ahead of it.
#ifndef KORVANTX_HOST_LISTING_RULES_H_
#define KORVANTX_HOST_LISTING_RULES_H_

#include <string_view>

namespace korvantx::host {

// What stands between an entry's description and its uploader.
inline constexpr std::string_view kUploaderMark = "' ";

// A pointer line the run passes over: ";" or "!" in its first column.
inline bool IsPointerRemark(std::string_view line) {
  return !line.empty() && (line[0] == ';' || line[0] == '!');
}

// A listing line the run passes over without a word: an empty one, or one that begins with a
// blank, "*", ";" or "!".
inline bool IsListingRemark(std::string_view line) {
  return line.empty() || line[0] == ' ' || line[0] == '*' || line[0] == ';' || line[0] == '!';
}

// A listing line the run takes for an entry: no remark, and the uploader mark in it (a line
// without it is reported and skipped).
inline bool IsListingEntry(std::string_view line) {
  return !IsListingRemark(line) && line.find(kUploaderMark) != std::string_view::npos;
}

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LISTING_RULES_H_
