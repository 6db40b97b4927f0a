/*
 * Keeps a real temporary folder with a platform file system over it, registered through
 * host::SetFiles. The constructor makes the folders and fills env_, from which RenewFileSystem
 * builds the file system. The file helpers work on the host's disk directly, past that file
 * system. Renewal and destructor both withdraw the registered pointer before destroying its
 * object, so it never dangles.
 */
#include "support/temp_drive.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "support/remove_folder.h"

namespace korvantx::testing {

namespace {

// A folder of a new name under the system's temporary directory.
std::string MakeTempFolder() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder =
        base / ("korvantx-" + std::to_string(random() % 1000000000));
    // False means the name already exists, so another folder is never taken over; a new number is
    // tried instead.
    if (std::filesystem::create_directory(folder)) return folder.generic_string();
  }
  throw std::runtime_error("no temporary folder could be made");
}

}  // namespace

TempDrive::TempDrive(const std::map<char, std::string>& extraDrives,
                     const std::map<std::string, std::string>& env)
    : root_(MakeTempFolder()), env_(env) {
  std::filesystem::create_directories(root_ + "/BBS");
  // Set after env_ is copied, so it overrides a C entry in `env`. Extra drives come later still:
  // {'D', "DATA"} sets KORVANTX_DRIVE_D to root_ + "/DATA".
  env_["KORVANTX_DRIVE_C"] = root_;
  for (const auto& [drive, folder] : extraDrives) {
    std::filesystem::create_directories(root_ + "/" + folder);
    env_[std::string("KORVANTX_DRIVE_") + drive] = root_ + "/" + folder;
  }
  RenewFileSystem();
}

void TempDrive::RenewFileSystem() {
  host::SetFiles(nullptr);
  fs_.reset();
  std::string error;
  fs_ = MakeHostFileSystem(env_, root_ + "/BBS", &error);
  if (!fs_) throw std::runtime_error("drive table: " + error);
  host::SetFiles(fs_.get());
}

TempDrive::~TempDrive() {
  host::SetFiles(nullptr);
  fs_.reset();
  // The file system is gone by now, so it holds nothing open in the folder being removed.
  RemoveFolder(root_);
}

std::string TempDrive::HostPath(const std::string& relative) const {
  return root_ + "/" + relative;
}

void TempDrive::WriteFile(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path path(HostPath(relative));
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDrive::ReadFile(const std::string& relative) const {
  std::ifstream in(HostPath(relative), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDrive::Exists(const std::string& relative) const {
  return std::filesystem::exists(HostPath(relative));
}

}  // namespace korvantx::testing
