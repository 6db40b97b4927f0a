// The platform's own words, as the host layer of this build has them.
#include "runtime/platform_words.h"

#include "host/help_text.h"
#include "host/terminal.h"

namespace korvantx {

// Returns an owned string, so the result may outlive `arg`, unlike a view into it.
std::string QuotedArgument(std::string_view arg) { return host::QuotedArgument(arg); }
bool ShellTakesBackslashes() { return host::ShellTakesBackslashes(); }

bool IsHelpSpelling(std::string_view arg) { return host::IsHelpSpelling(arg); }
bool IsPlatformOptionSpelling(std::string_view arg) { return host::IsPlatformOptionSpelling(arg); }
// No copy is made here: the view points at characters that must stay alive behind it.
std::string_view HelpOptionName() { return host::HelpOptionName(); }

std::string_view PathsHelp() { return host::PathsHelp(); }
std::string_view ManualHelp() { return host::ManualHelp(); }
// The array comes back by value, but its two views still point at characters held elsewhere.
std::array<std::string_view, 2> BannerManualLines() { return host::BannerManualLines(); }
std::string_view ExitStatusName() { return host::ExitStatusName(); }
std::string_view BreakStatusHelp() { return host::BreakStatusHelp(); }

std::string_view OpenFilesHint() { return host::OpenFilesHint(); }
std::string_view MakeWritableCommand() { return host::MakeWritableCommand(); }
std::string_view FileTooLargeReason() { return host::FileTooLargeReason(); }
std::string_view FileTooLargeHint() { return host::FileTooLargeHint(); }

int BreakSignal() { return host::BreakSignal(); }
const char* SignalName(int signal_number, char (&room)[16]) {
  // `room` is a reference to an array, so a buffer of another size does not compile; the result
  // may point into it and must not be used after `room` is gone.
  return host::SignalName(signal_number, room);
}

}  // namespace korvantx
