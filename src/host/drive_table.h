// The drive table, the same on every platform: which host folder each drive letter stands for,
// the current drive and each drive's current directory.
//
// KORVANTX_DRIVE_<letter> (A to Z) maps a drive onto a host folder; an empty value counts as
// not set, and a letter without one gets the platform's own folder for it, if any (C: is "/"
// on POSIX; on Windows the system's drives are themselves). The current drive is the drive
// whose folder holds the working directory, the deepest folder winning (among drives on the
// same folder the first letter); its current directory is the rest of the working directory,
// parts upper-cased, and it stands for exactly the working directory. Every other drive's
// current directory is its root.
//
// A platform gives the small part that differs (Platform):
//   using String                               the host's path text (std::string, std::wstring)
//   static String Variable(char letter)        the variable's name, KORVANTX_DRIVE_<letter>
//   static String Absolute(value, work)        a mapped folder in its absolute, clean form
//   static String Comparable(folder)           the form compared with the working directory
//   static bool Holds(folder, work)            whether the folder holds the working directory
//   static std::string DosRest(folder, work)   the rest of the working directory below it, in
//                                              DOS bytes
//   static bool Separates(char c)              whether c separates the parts of that rest
//   static std::string Shown(folder)           the folder as a diagnostic names it
#ifndef KORVANTX_HOST_DRIVE_TABLE_H_
#define KORVANTX_HOST_DRIVE_TABLE_H_

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/ascii.h"

namespace korvantx::host {

// The slot of a drive letter in a drive table, either case; -1 for anything else.
inline int DriveSlot(char drive) {
  drive = UpperAscii(drive);
  return drive >= 'A' && drive <= 'Z' ? drive - 'A' : -1;
}

template <typename Platform>
class DriveTable {
 public:
  using String = typename Platform::String;
  // Reads an environment variable: its value, or nullopt when it is not set.
  using EnvLookup = std::function<std::optional<String>(const String& name)>;
  // The platform's own folder of a drive letter that no variable maps ("" for none).
  using OwnFolder = std::function<String(char letter)>;

  // Builds the table from `env` and the absolute working directory `work`. False when no
  // drive's folder holds `work`; the table has its drives then, but no current drive.
  bool Build(const EnvLookup& env, const OwnFolder& own, const String& work) {
    for (int i = 0; i < 26; ++i) {
      const char letter = static_cast<char>('A' + i);
      const std::optional<String> value = env(Platform::Variable(letter));
      folders_[i] = value && !value->empty() ? Platform::Absolute(*value, work) : own(letter);
    }
    const String comparable_work = Platform::Comparable(work);
    int best = -1;
    size_t best_length = 0;
    String best_folder;
    for (int i = 0; i < 26; ++i) {
      if (folders_[i].empty()) continue;
      const String folder = Platform::Comparable(folders_[i]);
      if (!Platform::Holds(folder, comparable_work)) continue;
      if (best >= 0 && folder.size() <= best_length) continue;
      best = i;
      best_length = folder.size();
      best_folder = folder;
    }
    if (best < 0) return false;
    current_drive_ = static_cast<char>('A' + best);
    std::string dos_dir;
    for (char c : UpperAscii(Platform::DosRest(best_folder, comparable_work))) {
      if (Platform::Separates(c)) {
        if (!dos_dir.empty() && dos_dir.back() != '\\') dos_dir.push_back('\\');
      } else {
        dos_dir.push_back(c);
      }
    }
    if (!dos_dir.empty() && dos_dir.back() == '\\') dos_dir.pop_back();
    current_[best] = dos_dir;
    // The current directory stands for the working directory itself, never for a folder of
    // other case beside it or beside one of its parents.
    current_host_ = comparable_work;
    current_parts_.clear();
    for (size_t start = 0; start < dos_dir.size();) {
      size_t end = dos_dir.find('\\', start);
      if (end == std::string::npos) end = dos_dir.size();
      current_parts_.push_back(dos_dir.substr(start, end - start));
      start = end + 1;
    }
    return true;
  }

  bool DriveExists(char drive) const {
    const int slot = DriveSlot(drive);
    return slot >= 0 && !folders_[static_cast<size_t>(slot)].empty();
  }
  char CurrentDrive() const { return current_drive_; }
  bool CurrentDirectory(char drive, std::string* dir) const {
    if (!DriveExists(drive)) return false;
    *dir = current_[static_cast<size_t>(DriveSlot(drive))];
    return true;
  }
  // The host folder of a drive, "" when it does not exist.
  const String& Folder(char drive) const {
    static const String kNone;
    return DriveExists(drive) ? folders_[static_cast<size_t>(DriveSlot(drive))] : kNone;
  }
  // The current directory's DOS parts and the host folder they stand for.
  const std::vector<std::string>& CurrentParts() const { return current_parts_; }
  const String& CurrentHost() const { return current_host_; }

  // How a drive is mapped: "C: is /srv/bbs", "E: is not mapped (set KORVANTX_DRIVE_E)", or
  // "1: is no drive".
  std::string MappingOf(char drive) const {
    const std::string letter{drive, ':'};
    if (drive < 'A' || drive > 'Z') return letter + " is no drive";
    if (!DriveExists(drive)) {
      return letter + " is not mapped (set KORVANTX_DRIVE_" + std::string(1, drive) + ")";
    }
    return letter + " is " + Platform::Shown(Folder(drive));
  }

 private:
  std::array<String, 26> folders_;
  std::array<std::string, 26> current_;
  char current_drive_ = 'C';
  std::vector<std::string> current_parts_;
  String current_host_;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_DRIVE_TABLE_H_
