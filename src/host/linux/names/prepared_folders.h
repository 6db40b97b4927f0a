// Folders read ahead of the run, offered to the folder index in place of its own reading: what
// the read-ahead hands the index, and what the index hands back when it is done with it.
#ifndef KORVANTX_HOST_LINUX_NAMES_PREPARED_FOLDERS_H_
#define KORVANTX_HOST_LINUX_NAMES_PREPARED_FOLDERS_H_

#include <memory>
#include <string>

#include "host/linux/calls/descriptor_budget.h"
#include "host/linux/names/folder_names.h"

namespace korvantx::host {

class PreparedFolders {
 public:
  // A reading of host folder `folder` made beside the run: the folder's descriptor (opened
  // O_DIRECTORY, now the caller's, still holding its unit of the descriptor budget) in *fd, its
  // names and its status when they were read. False when there is none at hand (nothing
  // stored), and the caller reads the folder itself.
  virtual bool TakeFolder(const std::string& folder, BudgetFd* fd,
                          std::shared_ptr<FolderNames>* names, FolderStatus* status) = 0;
  // Names taken so that the caller no longer needs, given back to be freed where they were
  // made, with the folder's descriptor `fd` (invalid for none), to be closed there too.
  virtual void LetGo(std::shared_ptr<const FolderNames> names, BudgetFd fd) = 0;

 protected:
  ~PreparedFolders() = default;
};

}  // namespace korvantx::host

#endif  // KORVANTX_HOST_LINUX_NAMES_PREPARED_FOLDERS_H_
