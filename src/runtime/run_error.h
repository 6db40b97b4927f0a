// Run errors: the one failure type of the run services and the message table behind it.
#ifndef KORVANTX_RUNTIME_RUN_ERROR_H_
#define KORVANTX_RUNTIME_RUN_ERROR_H_

#include <cstdint>
#include <string_view>

namespace korvantx {

// Codes the run services raise. Codes 1 to 255 are ordinary failures that an armed recovery
// target may take; codes from 9000h up are fatal and always reported.
enum RunErrorCode : uint16_t {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kOutOfStringSpace = 14,
  kResumeWithoutError = 20,
  kDeviceFault = 25,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
  kUnprintableError = 255,

  // Texts of the report, the break and the closing prompt.
  kTextRedoFromStart = 0x8000,
  kTextBytesFree = 0x8001,
  kTextRandomSeed = 0x8006,
  kTextHitAnyKey = 0x8007,
  kTextIn = 0x8008,
  kTextOf = 0x8009,
  kTextLine = 0x800A,
  kTextModule = 0x800B,
  kTextAtAddress = 0x800C,
  kTextBreak = 0x800D,

  // Fatal conditions, reported with their location.
  kStringSpaceCorrupt = 0x9000,
  kErrorInExeFile = 0x9005,
  kStop = 0x9006,
  kOutOfStackSpace = 0x9007,
  kNoLineNumber = 0x9400,

  // Start-up failures, reported without location.
  kRequiresDos210 = 0x9800,
  kRunTimeInitError = 0x9801,
  kStartupOutOfMemory = 0x9802,
  kDosMemoryArenaError = 0x9803,
  kFarHeapCorrupt = 0x9804,
};

// A failure of the run services: its code and the message the table holds for it.
struct RunError {
  uint16_t code;
  std::string_view message;
};

// Returns the table's text for `code`. An ordinary code (high byte 0) without an entry reads
// "Unprintable error"; any other code without an entry gives an empty text.
std::string_view RunErrorMessage(uint16_t code);

// True when the table has an entry of its own under `code`.
bool HasRunErrorEntry(uint16_t code);

}  // namespace korvantx

#endif  // KORVANTX_RUNTIME_RUN_ERROR_H_
