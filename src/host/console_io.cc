/*
 * Routes each non-empty write to the sink in the global atomic pointer first, and to the host when
 * none is set or it returns false.
 */
#include "host/console_io.h"

#include <atomic>

namespace korvantx::host {

namespace {

std::atomic<WriteSink*> g_sink{nullptr};

}  // namespace

void WriteAll(int handle, const char* bytes, size_t n) {
  if (n == 0) return;
  if (WriteSink* sink = g_sink.load(std::memory_order_acquire);
      sink != nullptr && sink->Write(handle, bytes, n)) {
    return;
  }
  WriteAllToHost(handle, bytes, n);
}

WriteSink* SetWriteSink(WriteSink* sink) { return g_sink.exchange(sink); }

}  // namespace korvantx::host
