// The standard-error lines of the run's reports.
#include "catalog/run_report_line.h"

#include <cstring>

#include "catalog/run_state.h"
#include "runtime/channel_table.h"
#include "runtime/console.h"
#include "runtime/run_error.h"
#include "runtime/standard_error.h"

namespace korvantx {
namespace {

// How many bytes the UTF-8 character at the start of `bytes` takes, 0 when they begin no
// valid one: no overlong form, no surrogate, nothing above U+10FFFF, and none of the C1
// controls U+0080 to U+009F, which some terminals take for control sequences as they do the
// bytes 80h to 9Fh themselves.
size_t Utf8Length(std::string_view bytes) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

void AppendShown(std::string& text, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x80) {
      if (const size_t length = Utf8Length(bytes.substr(i)); length > 0) {
        text.append(bytes.substr(i, length));
        i += length;
        continue;
      }
    }
    if (b == '\t') {
      text.append("\\t");
    } else if (b < 0x20 || b >= 0x7F) {
      text.append("\\x");
      text.push_back(kHex[b >> 4]);
      text.push_back(kHex[b & 0x0F]);
    } else {
      text.push_back(static_cast<char>(b));
    }
    ++i;
  }
}

std::string Counted(long count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string WhereInListing() {
  const RunState& run = Run();
  std::string text = "korvantx: area " + std::to_string(run.area.areaNumber) + ", line " +
                     std::to_string(run.listingLinesAsked) + " of ";
  AppendShown(text, run.area.listingPath.view());
  text.append(": ");
  return text;
}

void WriteDiagnostic(std::string text) {
  // Where both show on one terminal, the console's bytes come first: no line of either is
  // broken by the other.
  if (StandardErrorSharesTerminal()) Console().Flush();
  text.push_back('\n');
  WriteToStandardError(text.data(), text.size());
}

std::string SystemReason(int err) { return std::string(std::strerror(err)); }

std::string_view FolderOf(std::string_view hostPath) {
  while (hostPath.size() > 1 && (hostPath.back() == '/' || hostPath.back() == '\\')) {
    hostPath.remove_suffix(1);
  }
  const size_t cut = hostPath.find_last_of("/\\");
  return cut == std::string_view::npos ? std::string_view() : hostPath.substr(0, cut + 1);
}

std::string FailureWords(uint16_t failure) {
  std::string text(RunErrorMessage(failure));
  const HostFailure& host = Run().channels.hostFailure;
  if (host.code == failure && host.err != 0) text.append(" (" + SystemReason(host.err) + ")");
  return text;
}

std::string ReadFailure(uint16_t failure) {
  if (failure == kIllegalFunctionCall)
    return " is longer than 32766 bytes, the most a line may hold";
  const HostFailure& host = Run().channels.hostFailure;
  if (host.code == failure && host.err != 0) return " cannot be read: " + SystemReason(host.err);
  return " cannot be read: " + std::string(RunErrorMessage(failure));
}

std::string LineEndBeforeDiagnostic() {
  ConsoleChannel& console = Console();
  console.Flush();
  return console.mode() == ConsoleMode::kScreen && console.column() != 0 &&
                 StandardErrorSharesTerminal()
             ? "\n"
             : "";
}

}  // namespace korvantx
