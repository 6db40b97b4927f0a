/*
 * Starts korvantx in a forked child so that a test can watch it at work, with its standard error
 * kept in an unnamed temporary file. Running reaps the child once and keeps its status. Wait polls
 * Running, and the destructor kills and reaps a child that was not reaped before.
 */
#include "e2e/background_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvantx::e2e {

BackgroundRun::BackgroundRun(const BbsTree& tree, const std::vector<std::string>& args,
                             const std::vector<int>& closed) {
  char errors[] = "/tmp/korvantx-e2e-stderr-XXXXXX";
  errors_ = ::mkstemp(errors);
  if (errors_ >= 0) ::unlink(errors);
  const ChildCommand command(tree, args);
  pid_ = ::fork();
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::chdir(tree.root().c_str()) != 0) ::_exit(126);
    for (int fd = 0; fd < 3; ++fd) ::dup2(fd == 2 && errors_ >= 0 ? errors_ : null, fd);
    for (const int fd : {null, errors_}) {
      if (fd > 2) ::close(fd);
    }
    for (const int fd : closed) ::close(fd);
    command.Exec();
  }
}

BackgroundRun::~BackgroundRun() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (errors_ >= 0) ::close(errors_);
}

std::string BackgroundRun::Errors() const {
  std::string text;
  char buf[4096];
  ssize_t n;
  // pread leaves the file offset alone: the child shares it, so a plain read here would move the
  // place where the child writes next.
  for (off_t at = 0; (n = ::pread(errors_, buf, sizeof buf, at)) > 0; at += n) {
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

bool BackgroundRun::Running() {
  // Once the child is reaped its pid may pass to another process, so waitpid must not be asked
  // again.
  if (reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  reaped_ = true;
  signalled_ = WIFSIGNALED(status);
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

void BackgroundRun::Signal(int signal_number) { ::kill(pid_, signal_number); }

int BackgroundRun::Wait() {
  if (!AwaitThat([&] { return !Running(); }, 120)) return -1;
  return status_;
}

}  // namespace korvantx::e2e
