// Why the run ended before its catalogue was whole, in words for the line that says what
// became of MASTER.CAT: a break or a signal, a full disk, a failure no target takes and the
// step it came in, or the reason of a planned end.
#ifndef KORVANTX_CATALOG_RUN_REPORT_END_REASON_H_
#define KORVANTX_CATALOG_RUN_REPORT_END_REASON_H_

#include <string>
#include <string_view>

namespace korvantx {

// The step of the run a failure no target takes came in, in words after the failure's own:
// " while a listing was opened"; "" for a step without words of its own.
std::string_view StepWords(int failing_line);

// Why the run ended before its catalogue was whole, from the trap's pending failure and the
// run's state.
std::string EndReason();

}  // namespace korvantx

#endif  // KORVANTX_CATALOG_RUN_REPORT_END_REASON_H_
