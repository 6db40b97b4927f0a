// Why a file that the sysop named could not be opened.
#include "catalog/run_report_why_not_opened.h"

#include <algorithm>
#include <cerrno>

#include "catalog/run_report_line.h"
#include "catalog/run_state.h"
#include "runtime/channel_table.h"
#include "runtime/host_paths.h"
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

// Why `part`, a part of a name other than "." and "..", breaks the name rules, in words: the
// first byte it may not hold, a "." first, or more than one "." (with what to do, as
// OneDotHint says it for the last part or a folder). "" when it obeys them.
std::string WhyNoDosPart(std::string_view part, bool lastPart, NamedIn where) {
  for (char c : part) {
    if (static_cast<unsigned char>(c) < 0x20) {
      std::string shown = "a control byte (";
      AppendShown(shown, std::string_view(&c, 1));
      return "it holds " + shown + ")";
    }
    if (IsForbiddenInDosName(c)) {
      return std::string("it holds \"") + c + "\", which a DOS name may not hold";
    }
  }
  if (part.front() == '.') return "a part of it begins with \".\"";
  if (std::count(part.begin(), part.end(), '.') > 1) {
    std::string shown = "a part of it, ";
    AppendShown(shown, part);
    return shown + ", holds more than one \".\"" + OneDotHint(lastPart, where);
  }
  return "";
}

// Why `name` (a name or path as the sysop wrote it) is no DOS file name, in words: the first
// rule it breaks, part by part, and what to do where that is plain. The drive prefix is left
// out of the test.
std::string WhyNoDosName(std::string_view name, NamedIn where) {
  if (name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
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
      if (std::string why = WhyNoDosPart(part, end == name.size(), where); !why.empty()) {
        return why;
      }
    }
    start = end + 1;
  }
  return "its full path is longer than 129 characters";
}

// After the name of a file on a drive that does not exist: the drive's mapping where the name
// has a drive and the table tells one (a folder that does not exist), else that it names none.
std::string NoDriveWords(std::string_view name) {
  const char drive = name.size() >= 2 && name[1] == ':' ? name[0] : '\0';
  const std::string mapping = drive != '\0' ? DriveMappingOf(drive) : std::string();
  if (mapping.empty()) return " names a drive that does not exist";
  std::string text = " is on a drive that does not exist: ";
  AppendShown(text, mapping);
  return text;
}

// After the name of a file opened, or refused before the host was asked: the run error is all
// there is, in the system's words where the host gave them for this failure.
std::string RunErrorWords(uint16_t failure) {
  const HostFailure& host = Run().channels.hostFailure;
  return " cannot be opened: " + (host.code == failure && host.err != 0
                                      ? SystemReason(host.err)
                                      : std::string(RunErrorMessage(failure)));
}

// What stands at the host path that a refused opening tried: its kind, and the target of a
// symbolic link to nothing. No host path (the file system shows none): kUnknown.
struct TriedPath {
  std::string hostPath;
  HostEntryKind kind = HostEntryKind::kUnknown;
  std::string linkTarget;
};

TriedPath TriedPathOf(const RefusedInput& refused) {
  TriedPath tried;
  tried.hostPath = HostPathOf(refused.path);
  if (!tried.hostPath.empty()) tried.kind = KindOf(tried.hostPath, &tried.linkTarget);
  return tried;
}

// After the name: the host found nothing under it, the file missing from its folder (whose
// names are matched ignoring case) or a folder on the way missing. False, with nothing
// appended, where the refusal or what stands there says otherwise.
bool AppendNothingFound(std::string& text, const RefusedInput& refused, const TriedPath& tried) {
  const int err = refused.err;
  const HostEntryKind kind = tried.kind;
  if (err == ENOENT && !refused.inFolder &&
      (kind == HostEntryKind::kMissing || kind == HostEntryKind::kUnknown)) {
    text.append(" is not found in ");
    AppendShown(text, FolderOf(tried.hostPath));
    text.append(" (case ignored)");
    return true;
  }
  if ((err == ENOENT || err == ENOTDIR) && refused.inFolder && kind != HostEntryKind::kFile &&
      kind != HostEntryKind::kFolder) {
    text.append(" is not found, as no folder ");
    AppendShown(text, FolderOf(tried.hostPath));
    text.append(" exists in any case");
    return true;
  }
  return false;
}

// After the name: something is there that is no file korvantx reads, a pipe, socket or device
// refused as missing, or a folder. False, with nothing appended, otherwise.
bool AppendNoPlainFile(std::string& text, const RefusedInput& refused, const TriedPath& tried) {
  const int err = refused.err;
  const HostEntryKind kind = tried.kind;
  if (err == ENOENT && !refused.inFolder &&
      (kind == HostEntryKind::kOther || kind == HostEntryKind::kFile)) {
    text.append(" is no plain file (a pipe, socket or device), so it is not read: ");
    AppendShown(text, tried.hostPath);
    return true;
  }
  if (err == EISDIR || kind == HostEntryKind::kFolder) {
    text.append(" is a folder, not a file: ");
    AppendShown(text, tried.hostPath);
    return true;
  }
  return false;
}

// After the name: why the host refused the opening `refused`, with the host path it tried.
std::string HostRefusalWords(const RefusedInput& refused) {
  const TriedPath tried = TriedPathOf(refused);
  std::string text;
  if (tried.kind == HostEntryKind::kBrokenLink) {
    text.append(" is a symbolic link to ");
    AppendShown(text, tried.linkTarget);
    text.append(", which does not exist (the link is ");
    AppendShown(text, tried.hostPath);
    text.append(")");
    return text;
  }
  if (tried.hostPath.empty()) return " cannot be opened: " + SystemReason(refused.err);
  if (AppendNothingFound(text, refused, tried) || AppendNoPlainFile(text, refused, tried)) {
    return text;
  }
  text.append(" cannot be opened: ");
  text.append(SystemReason(refused.err));
  text.append(" (");
  AppendShown(text, tried.hostPath);
  text.append(")");
  return text;
}

}  // namespace

std::string WhyNotOpened(std::string_view name, uint16_t failure, NamedIn where) {
  std::string text;
  AppendShown(text, name);
  if (failure == kBadFileName) return text + " is no DOS file name: " + WhyNoDosName(name, where);
  if (failure == kDeviceUnavailable) return text + NoDriveWords(name);
  const RefusedInput& refused = Run().channels.refusedInput;
  if (refused.path.empty() || refused.err == 0) return text + RunErrorWords(failure);
  return text + HostRefusalWords(refused);
}

}  // namespace korvantx
