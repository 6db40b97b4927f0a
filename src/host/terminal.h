// The terminal and the keyboard of the run, and the process's signals.
#ifndef KORVANTX_HOST_TERMINAL_H_
#define KORVANTX_HOST_TERMINAL_H_

namespace korvantx::host {

// The exit status of a crash report (a failure below the run services).
inline constexpr int kCrashExitStatus = 255;

bool StdinIsTerminal();
bool StdoutIsTerminal();
// Standard error shows on the same terminal as standard output: a line there shares the
// screen with the console's.
bool StderrSharesStdoutTerminal();

// Start of the run. Installs the signal handlers: SIGINT, SIGQUIT, SIGTERM and SIGHUP become
// break requests; SIGPIPE and SIGXFSZ are ignored (a write past the file-size limit fails as
// a full disk does); SIGSEGV, SIGBUS, SIGILL and SIGFPE end the run with the "run-time error
// R60xx" report and status 255 (written with async-signal-safe calls only), giving the
// terminal back first; every other signal that ends a process by default (SIGABRT, SIGUSR1,
// SIGALRM, SIGXCPU, the real-time signals and the rest) gives the terminal back, removes the
// file named by SetFileToRemoveAtCrash and then ends the process by that signal, as it would
// have ended. When standard input is a terminal, saves its settings, turns
// echo, line editing and signal keys off for the run, and starts the keyboard watcher, which
// notes Ctrl+C (break), Ctrl+S (pause), Ctrl+P (printer echo) and any other key in
// KeyboardRequests(). A run whose standard input is not a terminal touches no terminal settings.
void TakeTerminal();

// Gives the terminal back exactly as TakeTerminal found it and stops the watcher. Safe to call
// more than once.
void GiveTerminalBack();

// The signal whose break request is pending or was acted on (SIGTERM, SIGHUP, ...); 0 when
// the break came from the break key, or when the platform has no such signals.
int BreakSignal();
// The signal's name for a message ("SIGTERM"); "signal N" for one without a name here.
const char* SignalName(int signal_number, char (&room)[16]);

// A file the process removes when a signal or a crash ends it before it could do so itself
// (a replacement being written), with the line for standard error that says what became of
// the file it was to replace. Null forgets it. The strings must stay valid until changed.
void SetFileToRemoveAtCrash(const char* host_path, const char* left_line);

// The closing prompt's keyboard work: the short pause (250 ms), then discarding the keys
// typed ahead (the terminal's and the watcher's), then one key read without echo. While the
// watcher runs it hands the next key to WaitForKey uninterpreted (Ctrl+C there is just a
// key); a key still typed ahead answers at once. WaitForKey also returns when a break
// request is pending (a break signal: the run was asked to stop), when standard input has
// ended, and at once when standard input is not a terminal in the foreground.
void PauseBriefly();
void DiscardTypeAhead();
void WaitForKey();

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_TERMINAL_H_
