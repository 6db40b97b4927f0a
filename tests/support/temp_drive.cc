#include "support/temp_drive.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace korvantx::testing {

TempDrive::TempDrive(const std::map<char, std::string>& extraDrives,
                     const std::map<std::string, std::string>& env)
    : env_(env) {
  std::string base = std::filesystem::temp_directory_path().string() + "/korvantx-XXXXXX";
  std::vector<char> templ(base.begin(), base.end());
  templ.push_back('\0');
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = templ.data();
  std::filesystem::create_directories(root_ + "/BBS");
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
  fs_ = host::LinuxFileSystem::Make(
      [env = env_](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      },
      root_ + "/BBS", &error);
  if (!fs_) throw std::runtime_error("drive table: " + error);
  host::SetFiles(fs_.get());
}

TempDrive::~TempDrive() {
  host::SetFiles(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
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
