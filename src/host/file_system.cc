/*
 * Holds one shared file system pointer: SetFiles must fill it before Files is called, while the
 * two shutdown calls do nothing without it.
 */
#include "host/file_system.h"

#include <cstdio>
#include <cstdlib>

namespace korvantx::host {

namespace {

FileSystem* current_files = nullptr;

}  // namespace

FileSystem& Files() {
  if (current_files == nullptr) {
    std::fputs("korvantx: internal error: no file system set up before the first file access\n",
               stderr);
    std::abort();
  }
  return *current_files;
}

// Takes no ownership: the object must outlive its use here.
void SetFiles(FileSystem* fs) { current_files = fs; }

void StopReadAheadOfFiles() {
  if (current_files != nullptr) current_files->StopReadAhead();
}

void GiveUpWriteLocksOfFiles() {
  if (current_files != nullptr) current_files->GiveUpWriteLocks();
}

}  // namespace korvantx::host
