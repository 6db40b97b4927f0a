// The reports on the areas' listings and their entries.
#include "catalog/run_report_listing.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/run_report_host_notes.h"
#include "catalog/run_report_line.h"
#include "catalog/run_report_why_not_opened.h"
#include "catalog/run_state.h"
#include "runtime/channel_table.h"
#include "runtime/host_paths.h"
#include "runtime/run_error.h"
#include "runtime/standard_error.h"
#include "runtime/trap.h"

namespace korvantx {
namespace {

// The step of the run whose "Illegal function call" is a string that would pass 32767 bytes:
// an entry's full path, made of the area's folder and the file name.
constexpr uint16_t kFullPathStep = 37;

}  // namespace

// Shown when an area's listing ended on a failure other than its end (a read error, a line
// too long): the run goes on with the next area, but the rest of this one is missing from
// the catalogue.
void ReportAreaCutShort() {
  const RunState& run = Run();
  std::string text = "korvantx: area " + std::to_string(run.area.areaNumber) + " cut short: line " +
                     std::to_string(run.listingLinesAsked) + " of ";
  AppendShown(text, run.area.listingPath.view());
  if (Trap().pendingError == kIllegalFunctionCall && Trap().failingLine == kFullPathStep) {
    // The line was read; the entry's full path, the area's folder and the name, is the
    // string that would pass the limit.
    const std::string_view line = run.entry.line.view();
    const size_t name = std::min(line.find(' '), line.size());
    text.append(": the area's folder (" + std::to_string(run.area.directoryPrefix.view().size()) +
                " bytes) and the file name (" + std::to_string(name) +
                " bytes) make a full path longer than 32767 bytes, the most a string may hold");
  } else {
    text.append(ReadFailure(Trap().pendingError));
  }
  text.append("; the rest of its listing is not in MASTER.CAT");
  WriteDiagnostic(std::move(text));
}

namespace {

// The line of a listed file that could not be opened (or looked up): where it is listed, its
// name as the listing writes it, why, and where it was looked for. Folders that differ only in
// case are told once an area (noted in the run's state): every file of the area that is not
// found has the same cause.
std::string EntryNotOpenedLine(RunState& run, uint16_t failure) {
  std::string text = WhereInListing();
  const std::string_view listed = run.entry.fileName.view();
  const std::string_view listedName = listed.substr(listed.find_last_of("\\:") + 1);
  if (const DeviceName device = DeviceNameOf(listedName);
      device != DeviceName::kNone && failure == kFileNotFound) {
    // A device opens, but no search finds it: a real file of that name is never read.
    AppendShown(text, listed);
    text.append(device == DeviceName::kNul ? " is the device NUL" : " is the device CON");
    text.append(
        ", not a file: NUL and CON, with any extension, are devices in every folder; rename the"
        " file and its listing line");
    return text;
  }
  if (failure == kFileNotFound && Run().channels.refusedInput.path.empty()) {
    // Opened, but the search for its date and size does not find it.
    AppendShown(text, run.entry.fileName.view());
    text.append(
        " can be opened, but a search does not find it (a hidden or system file), so its"
        " date and size are not known");
    return text;
  }
  text.append(WhyNotOpened(run.entry.fileName.view(), failure, NamedIn::kListingLine));
  if (run.caseTwinsArea != run.area.areaNumber && LastOpeningFoundNothing()) {
    if (std::string note = CaseTwinsNote(); !note.empty()) {
      run.caseTwinsArea = run.area.areaNumber;
      text.append(note);
    }
  }
  return text;
}

// The line that says the area's listing path, `listing`, holds a "/", which is no separator of
// the area's folder: where its files are looked for instead, and the path to write.
std::string SlashInListingPathLine(const RunState& run, std::string_view listing) {
  std::string hint = "korvantx: pointer line " + std::to_string(run.pointerLinesAsked) + ": ";
  AppendShown(hint, listing);
  hint.append(
      " holds a \"/\", which does not part the folders of an area: its files are looked for"
      " in ");
  AppendShown(hint, run.area.directoryPrefix.view());
  if (const std::string folder =
          HostPathOf(run.entry.fullPath.view().empty() ? std::string()
                                                       : std::string(run.entry.fullPath.view()));
      !FolderOf(folder).empty()) {
    hint.append(" (");
    AppendShown(hint, FolderOf(folder));
    hint.append(")");
  }
  hint.append("; write \"\\\" between the folders, as in ");
  std::string fixed(listing);
  for (char& c : fixed) {
    if (c == '/') c = '\\';
  }
  AppendShown(hint, fixed);
  return hint;
}

}  // namespace

// A listed file that could not be opened (or looked up): its line, and in an area whose listing
// path holds a "/" the first such file also says so. At a terminal both share, the lines stand
// after the console's "Can't open" message of the entry: they wait for ReportEntryLinesPending.
void ReportEntryNotOpened() {
  RunState& run = Run();
  if (run.entryReported) return;
  run.entryReported = true;
  ++run.filesNotOpened;
  std::vector<std::string> lines{EntryNotOpenedLine(run, Trap().pendingError)};
  const bool later = StandardErrorSharesTerminal();
  const std::string_view listing = run.area.listingPath.view();
  if (listing.find('/') != std::string_view::npos && run.slashHintArea != run.area.areaNumber) {
    run.slashHintArea = run.area.areaNumber;
    lines.push_back(SlashInListingPathLine(run, listing));
  }
  for (std::string& line : lines) {
    if (later) {
      run.entryLinesPending.push_back(std::move(line));
    } else {
      WriteDiagnostic(std::move(line));
    }
  }
}

void ReportEntryLinesPending() {
  RunState& run = Run();
  std::vector<std::string> lines = std::move(run.entryLinesPending);
  run.entryLinesPending.clear();
  for (std::string& line : lines) WriteDiagnostic(std::move(line));
}

// A listing line without the uploader mark, skipped.
void ReportLineSkipped() {
  RunState& run = Run();
  ++run.linesSkipped;
  std::string text = WhereInListing();
  text.append("no uploader name (no \"' \"), skipped: ");
  AppendShown(text, run.entry.line.view());
  WriteDiagnostic(std::move(text));
}

void ReportListingLineHeldLf() {
  RunState& run = Run();
  ++run.linesHeldLf;
  std::string text = "korvantx: area " + std::to_string(run.area.areaNumber) + ", line " +
                     std::to_string(run.listingLinesAsked) + " of ";
  AppendShown(text, run.area.listingPath.view());
  text.append(kLineHeldLf);
  WriteDiagnostic(std::move(text));
}

}  // namespace korvantx
