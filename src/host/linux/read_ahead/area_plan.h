// Where the read-ahead's areas ahead come from: what the file system hands the pool
// (ReadAheadPool::PlanAreas) of the pointer file and of the folder that holds the areas' folders.
#ifndef KORVANTX_HOST_LINUX_READ_AHEAD_AREA_PLAN_H_
#define KORVANTX_HOST_LINUX_READ_AHEAD_AREA_PLAN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/dos_path.h"
#include "host/linux/calls/unique_fd.h"
#include "host/linux/names/folder_names.h"

namespace korvantx::host {

struct AreaPlan {
  UniqueFd pointer;        // the pointer file, a descriptor of the threads' own (pread)
  int64_t from = 0;        // where the pointer line after the run's begins
  bool unixLines = false;  // the pointer file's lines end at LF (else at CR)
  // What the parse of a pointer line needs of the drive table, as it stands for the run.
  std::shared_ptr<const DriveView> drives;
  char drive = 0;                                  // the drive of the folder that holds the areas
  std::vector<std::string> parentParts;            // its DOS parts
  std::string parentFolder;                        // its host folder
  UniqueFd parent;                                 // a descriptor of it of the threads' own
  std::shared_ptr<const FolderNames> parentNames;  // its names as the run's index holds them
  std::string runPart;                             // the DOS part of the run's own area folder
  // Whether the threads may help here is yet to be seen: at most kProbeAhead pointer lines
  // (read_ahead_limits.h) are read past the run's until the run takes an area of the plan.
  bool probe = false;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_READ_AHEAD_AREA_PLAN_H_
