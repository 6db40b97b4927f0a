// A test's temporary folder removed at its end.
#ifndef KORVANTX_TESTS_SUPPORT_REMOVE_FOLDER_H_
#define KORVANTX_TESTS_SUPPORT_REMOVE_FOLDER_H_

#include <filesystem>

namespace korvantx::testing {

// Removes `folder` with everything below it, read-only files too: each entry is made
// writable first (a link is left as it is, never what it points to), as Windows deletes no
// read-only file. What cannot be removed is left where it is, without a word.
void RemoveFolder(const std::filesystem::path& folder);

}  // namespace korvantx::testing

#endif  // KORVANTX_TESTS_SUPPORT_REMOVE_FOLDER_H_
