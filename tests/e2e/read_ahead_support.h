// What the read-ahead's end-to-end cases share: numbered names, the sanitizers they make room
// for, and a run whose catalogue is read after it.
#ifndef KORVANTX_TESTS_E2E_READ_AHEAD_SUPPORT_H_
#define KORVANTX_TESTS_E2E_READ_AHEAD_SUPPORT_H_

#include <cstdint>
#include <string>

#include "e2e/bbs_tree.h"
#include "e2e/sanitizers.h"

namespace korvantx::e2e {

// prefix, the number, suffix (appended piece by piece: g++ 12 warns wrongly of the sums).
inline std::string Numbered(const char* prefix, int64_t number, const char* suffix) {
  std::string text(prefix);
  text.append(std::to_string(number));
  text.append(suffix);
  return text;
}

struct Outcome {
  RunResult result;
  std::string catalogue;
};

// Runs korvantx in `tree` and reads MASTER.CAT after it. Standard error names host paths in
// the tree (as the child sees them), another folder every time: they are shown as "<tree>".
inline Outcome RunAndRead(BbsTree& tree, const RunOptions& options) {
  Outcome outcome;
  outcome.result = tree.Run(options);
  outcome.catalogue = tree.Read("MASTER.CAT");
  outcome.result.err = RootShownAs(outcome.result.err, tree, "<tree>");
  return outcome;
}

// Standard error without the lines that say no thread could be started for the read-ahead;
// *lines is how many there were (the run says it once at the most).
inline std::string WithoutThreadLine(const std::string& err, int* lines) {
  std::string kept;
  *lines = 0;
  for (size_t at = 0; at < err.size();) {
    size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string line = err.substr(at, end - at);
    if (line.rfind("korvantx: no thread could be started for the read-ahead", 0) == 0) {
      ++*lines;
    } else {
      kept += line;
    }
    at = end;
  }
  return kept;
}

}  // namespace korvantx::e2e

#endif  // KORVANTX_TESTS_E2E_READ_AHEAD_SUPPORT_H_
