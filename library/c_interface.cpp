// The C interface (flashlink_c.h): a handle is one CFlashlink, and each call hands over to the
// object's member, so that a C program's run is the class's run, byte for byte. Nothing thrown
// inside gets out: the members guard themselves, and what is left here (an allocation) is
// caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "Flashlink.h"
#include "engines/messages.h"

// The C names and the class's agree.
constexpr bool SameKind(FlashlinkMessageKind c, MessageKind cpp) {
  return static_cast<int>(c) == static_cast<int>(cpp);
}
static_assert(SameKind(FLASHLINK_MESSAGE_ERROR, kMessageError) &&
              SameKind(FLASHLINK_MESSAGE_INFO, kMessageInfo) &&
              SameKind(FLASHLINK_MESSAGE_NOTICE, kMessageNotice) &&
              SameKind(FLASHLINK_MESSAGE_PROGRESS, kMessageProgress) &&
              SameKind(FLASHLINK_MESSAGE_CHIP_START, kMessageChipStart) &&
              SameKind(FLASHLINK_MESSAGE_DETAIL, kMessageDetail));
static_assert(static_cast<std::size_t>(FLASHLINK_PAGE_SIZE) == kFlashlinkPageSize);
static_assert(static_cast<int>(FLASHLINK_LONGEST_PAGE_DELAY_MS) == kFlashlinkLongestPageDelayMs);
static_assert(sizeof(FlashlinkParams::filePath) == sizeof(CIIapParam::filePath));
static_assert(sizeof(FlashlinkParams) == 17 * sizeof(std::int32_t) + 512,
              "FlashlinkParams grows only by fields added at its end");

struct FlashlinkHandle {
  CFlashlink library;
};

namespace {

const FlashlinkResult* FindResult(int code) {
  for (const FlashlinkResult& result : kFlashlinkResults) {
    if (result.code == code) {
      return &result;
    }
  }
  return nullptr;
}

// The record as the class takes it; false when it cannot be taken as it is.
bool ToClassParams(const FlashlinkParams& params, CIIapParam& param) {
  if (params.size < static_cast<std::int32_t>(sizeof(FlashlinkParams)) ||
      std::memchr(params.filePath, 0, sizeof params.filePath) == nullptr) {
    return false;
  }
  param.viaBridge = params.viaBridge != 0;
  param.vddLevel = params.vddLevel;
  param.vioLevel = params.vioLevel;
  param.pid = params.pid;
  param.interfaceType = params.interfaceType;
  param.newIap = params.newIap != 0;
  param.masterAddr = params.masterAddr;
  param.slave1Addr = params.slave1Addr;
  param.slave2Addr = params.slave2Addr;
  param.pageDelayMs = params.pageDelayMs;
  param.updateBootCode = params.updateBootCode != 0;
  std::memcpy(param.filePath, params.filePath, sizeof param.filePath);
  param.eraseMode = params.eraseMode != 0;
  param.eraseFrom = params.eraseFrom;
  param.eraseTo = params.eraseTo;
  param.eraseValue = params.eraseValue;
  param.rekMode = params.rekMode;
  return true;
}

}  // namespace

const char* FlashlinkResultCodeName(int code) {
  return FlashlinkResultName(code);
}

const char* FlashlinkResultCodeText(int code) {
  const FlashlinkResult* result = FindResult(code);
  return result != nullptr ? result->text : "unknown result code";
}

void FlashlinkSetMessageCallback(FlashlinkMessageFunction callback, void* userData) {
  try {
    flashlink::SetMessageFunction(callback, userData);
  } catch (...) {
    // The receiver's lock could not be had: the one before stays.
  }
}

FlashlinkHandle* FlashlinkCreate(void) {
  try {
    return new (std::nothrow) FlashlinkHandle;
  } catch (...) {
    return nullptr;
  }
}

void FlashlinkDestroy(FlashlinkHandle* handle) {
  delete handle;
}

void FlashlinkDefaultParams(FlashlinkParams* params) {
  if (params == nullptr) {
    return;
  }
  const CIIapParam defaults;
  *params = FlashlinkParams{};
  params->size = static_cast<std::int32_t>(sizeof(FlashlinkParams));
  params->vddLevel = defaults.vddLevel;
  params->vioLevel = defaults.vioLevel;
  params->interfaceType = defaults.interfaceType;
}

int FlashlinkSetParams(FlashlinkHandle* handle, FlashlinkParams* params) {
  CIIapParam param;
  if (handle == nullptr || params == nullptr || !ToClassParams(*params, param)) {
    return kResultBadArgument;
  }
  handle->library.SetParams(&param);
  params->pid = param.pid;  // 0x0b in bridge mode, as the class writes it
  return kResultOk;
}

int FlashlinkConnect(FlashlinkHandle* handle) {
  return handle != nullptr ? handle->library.Connect() : kResultBadArgument;
}

int FlashlinkDisconnect(FlashlinkHandle* handle) {
  if (handle == nullptr) {
    return kResultBadArgument;
  }
  handle->library.disconnect();
  return kResultOk;
}

int FlashlinkIsConnected(FlashlinkHandle* handle) {
  return handle != nullptr && handle->library.IsConnect() ? 1 : 0;
}

int FlashlinkExecute(FlashlinkHandle* handle) {
  return handle != nullptr ? handle->library.Execute() : kResultBadArgument;
}

int FlashlinkDoIap(FlashlinkHandle* handle) {
  return handle != nullptr ? handle->library.Do_IAP() : kResultBadArgument;
}

int FlashlinkReK(FlashlinkHandle* handle) {
  return handle != nullptr ? handle->library.ReK() : kResultBadArgument;
}

int FlashlinkConfigureTarvoBridge(FlashlinkHandle* handle) {
  if (handle == nullptr) {
    return kResultBadArgument;
  }
  handle->library.ConfigureTarvoBridge();
  return kResultOk;
}

int FlashlinkUnConfigureTarvoBridge(FlashlinkHandle* handle) {
  if (handle == nullptr) {
    return kResultBadArgument;
  }
  handle->library.UnConfigureTarvoBridge();
  return kResultOk;
}

double FlashlinkGetVersion(FlashlinkHandle* handle) {
  return handle != nullptr ? handle->library.GetFlashlinkVer() : 0.0;
}
