// Why a file that the sysop named could not be opened.
#include "catalog/run_report_why_not_opened.h"

#include <algorithm>
#include <cerrno>

#include "catalog/run_report_line.h"
#include "host/ascii.h"
#include "host/file_system.h"
#include "runtime/channel_table.h"
#include "runtime/run_error.h"

namespace korvantx {
namespace {

// What to do about a part that holds more than one ".": the file or folder renamed, and the
// name where it is written, with a name of the kind that is written there.
std::string OneDotHint(bool lastPart, NamedIn where) {
  std::string text = "; a DOS name holds one \".\" at most: rename the ";
  if (!lastPart) {
    return text + "folder, and the paths that name it, to a name with at most one \".\"";
  }
  switch (where) {
    case NamedIn::kCommandLine:
      return text + "file to one such as FILES.FAR, and give korvantx that name";
    case NamedIn::kPointerLine:
      return text + "listing, and its name in the pointer line, to one such as GAMES.LST";
    case NamedIn::kListingLine:
    default:
      return text + "file, and its name in the listing line, to one such as LNX20.TGZ";
  }
}

// Why `name` (a name or path as the sysop wrote it) is no DOS file name, in words: the first
// rule it breaks, and what to do where that is plain. The drive prefix is left out of the test.
std::string WhyNoDosName(std::string_view name, NamedIn where) {
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  static constexpr std::string_view kForbidden = "*?\"+,:;<=>[]|";
  size_t start = 0;
  int depth = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return "its \"..\" goes above the drive's root folder";
    } else if (!part.empty() && part != ".") {
      ++depth;
      std::string shown;
      for (char c : part) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20) {
          shown = "a control byte (";
          AppendShown(shown, std::string_view(&c, 1));
          return "it holds " + shown + ")";
        }
        if (kForbidden.find(c) != std::string_view::npos) {
          return std::string("it holds \"") + c + "\", which a DOS name may not hold";
        }
      }
      if (part.front() == '.') return "a part of it begins with \".\"";
      if (std::count(part.begin(), part.end(), '.') > 1) {
        shown = "a part of it, ";
        AppendShown(shown, part);
        return shown + ", holds more than one \".\"" + OneDotHint(end == name.size(), where);
      }
    }
    start = end + 1;
  }
  return "its full path is longer than 129 characters";
}

}  // namespace

std::string WhyNotOpened(std::string_view name, uint16_t failure, NamedIn where) {
  host::FileSystem& fs = host::Files();
  std::string text;
  AppendShown(text, name);
  if (failure == kBadFileName) return text + " is no DOS file name: " + WhyNoDosName(name, where);
  if (failure == kDeviceUnavailable) {
    const char drive = name.size() >= 2 && name[1] == ':' ? UpperAscii(name[0]) : '\0';
    const std::string mapping = drive != '\0' ? fs.DriveMappingOf(drive) : std::string();
    if (mapping.empty()) return text + " names a drive that does not exist";
    text.append(" is on a drive that does not exist: ");
    AppendShown(text, mapping);
    return text;
  }
  const RefusedInput& refused = LastRefusedInput();
  if (refused.path.empty() || refused.err == 0) {
    // Opened, or refused before the host was asked: the run error is all there is.
    const HostFailure& host = LastHostFailure();
    text.append(" cannot be opened: ");
    text.append(host.code == failure && host.err != 0 ? SystemReason(host.err)
                                                      : std::string(RunErrorMessage(failure)));
    return text;
  }
  const std::string hostPath = fs.HostPathOf(refused.path);
  std::string target;
  const host::FileSystem::EntryKind kind =
      hostPath.empty() ? host::FileSystem::EntryKind::kUnknown : fs.KindOf(hostPath, &target);
  using Kind = host::FileSystem::EntryKind;
  const int err = refused.err;
  if (kind == Kind::kBrokenLink) {
    text.append(" is a symbolic link to ");
    AppendShown(text, target);
    text.append(", which does not exist (the link is ");
    AppendShown(text, hostPath);
    text.append(")");
    return text;
  }
  if (hostPath.empty()) return text + " cannot be opened: " + SystemReason(err);
  if (err == ENOENT && !refused.inFolder && (kind == Kind::kMissing || kind == Kind::kUnknown)) {
    text.append(" is not found in ");
    AppendShown(text, FolderOf(hostPath));
    text.append(" (case ignored)");
    return text;
  }
  if ((err == ENOENT || err == ENOTDIR) && refused.inFolder && kind != Kind::kFile &&
      kind != Kind::kFolder) {
    text.append(" is not found, as no folder ");
    AppendShown(text, FolderOf(hostPath));
    text.append(" exists in any case");
    return text;
  }
  // Refused as missing, yet there: no file korvantx reads.
  if (err == ENOENT && !refused.inFolder && (kind == Kind::kOther || kind == Kind::kFile)) {
    text.append(" is no plain file (a pipe, socket or device), so it is not read: ");
    AppendShown(text, hostPath);
    return text;
  }
  if (err == EISDIR || kind == Kind::kFolder) {
    text.append(" is a folder, not a file: ");
    AppendShown(text, hostPath);
    return text;
  }
  text.append(" cannot be opened: ");
  text.append(SystemReason(err));
  text.append(" (");
  AppendShown(text, hostPath);
  text.append(")");
  return text;
}

}  // namespace korvantx
