// A program built against the installed Flashlink.h alone: one I2C update through the
// bridge, in the update program's calling order. Exit status 0 on success.
//   client FIRMWARE MASTER SLAVE1 SLAVE2 [eiap]   (addresses, e.g. 0x20; eiap: the chips
//                                                  enter IAP mode on the "EIAP" word,
//                                                  as NEW_IAP=1 in the settings)
#include <Flashlink.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int g_pages = 0;
void OnMessage(char* text, int kind) {
  if (kind == kMessageProgress) {
    ++g_pages;
  } else if (kind == kMessageError) {
    std::fprintf(stderr, "error: %s\n", text);
  } else if (kind == kMessageInfo && std::strncmp(text, "Simulated device", 16) == 0) {
    std::printf("%s\n", text);
  }
}
}  // namespace

int main(int argc, char** argv) {
  const bool newIap = argc == 6 && std::strcmp(argv[5], "eiap") == 0;
  if (argc != 5 && !newIap) {
    std::fprintf(stderr, "usage: %s FIRMWARE MASTER SLAVE1 SLAVE2 [eiap]\n", argv[0]);
    return 2;
  }
  CIIapParam param;
  param.viaBridge = true;
  param.interfaceType = 2;
  param.newIap = newIap;
  param.masterAddr = static_cast<int>(std::strtol(argv[2], nullptr, 0));
  param.slave1Addr = static_cast<int>(std::strtol(argv[3], nullptr, 0));
  param.slave2Addr = static_cast<int>(std::strtol(argv[4], nullptr, 0));
  std::snprintf(param.filePath, sizeof param.filePath, "%s", argv[1]);

  CFlashlink library;
  SetCallBackReceiveMsg(OnMessage);
  library.SetParams(&param);
  ResultCode result = library.Connect();
  if (result > 0) {
    library.ConfigureTarvoBridge();
    result = library.Execute();
    library.UnConfigureTarvoBridge();
    library.disconnect();
  }
  std::printf("result %d (%s), %d pages, library %.2f\n", result, FlashlinkResultName(result),
              g_pages, library.GetFlashlinkVer());
  return result > 0 ? 0 : 1;
}
