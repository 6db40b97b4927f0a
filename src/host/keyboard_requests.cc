/*
 * Defines the process's one keyboard request word, initially without any request.
 */
#include "host/keyboard_requests.h"

namespace korvantx {

std::atomic<uint32_t> g_keyboardRequests{0};

}  // namespace korvantx
