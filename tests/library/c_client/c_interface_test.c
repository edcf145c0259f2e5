/* A program in C against flashlink_c.h alone: an update of three chips through the bridge on
 * the simulator, a failure and what FlashlinkLastFailure tells of it, the refusals of the C
 * interface's own, and the one-engine rule between two handles. Exit status 0 when every
 * check holds.
 *   c_interface_test FOLDER   (FOLDER holds firmware.bin and the same file as Pr\u00fcfung.bin)
 * The scenario (FLASHLINK_SIMULATE) is the bridge board with chips at 0x20, 0x22 and 0x24. */
#include <flashlink_c.h>

#include <stdio.h>
#include <string.h>

static int g_failures = 0;

#define EXPECT(condition)                                                     \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++g_failures;                                                           \
    }                                                                         \
  } while (0)

/* What the callback saw, reached through its user data. */
typedef struct Seen {
  const void* self;
  int messages;
  long pages;    /* the image's pages */
  int chipsDone; /* progress messages that said the image's last page */
  int chipStarts;
  int errors;
  int simulated;
  char lastError[512];
} Seen;

static void OnMessage(const char* text, int kind, void* userData) {
  Seen* seen = (Seen*)userData;
  if (seen == NULL || seen->self != seen) {
    /* Not the user data it was registered with: nowhere to count it. */
    return;
  }
  ++seen->messages;
  switch (kind) {
    case FLASHLINK_MESSAGE_PROGRESS: {
      long page = 0;
      long count = 0;
      if (sscanf(text, "%ld/%ld", &page, &count) == 2 && count == seen->pages && page == count) {
        ++seen->chipsDone;
      }
      break;
    }
    case FLASHLINK_MESSAGE_CHIP_START:
      ++seen->chipStarts;
      break;
    case FLASHLINK_MESSAGE_ERROR:
      ++seen->errors;
      snprintf(seen->lastError, sizeof seen->lastError, "%s", text);
      break;
    case FLASHLINK_MESSAGE_INFO:
      if (strncmp(text, "Simulated device from scenario ", 31) == 0) {
        ++seen->simulated;
      }
      break;
    default:
      break;
  }
}

static void Clear(Seen* seen, long pages) {
  memset(seen, 0, sizeof *seen);
  seen->self = seen;
  seen->pages = pages;
}

static long PagesOf(const char* path) {
  long size = -1;
  FILE* file = fopen(path, "rb");
  if (file != NULL) {
    if (fseek(file, 0, SEEK_END) == 0) {
      size = ftell(file);
    }
    fclose(file);
  }
  return size / FLASHLINK_PAGE_SIZE;
}

static void SetPath(FlashlinkParams* params, const char* folder, const char* name) {
  snprintf(params->filePath, sizeof params->filePath, "%s/%s", folder, name);
}

/* One phase as the update program runs it, through the bridge. */
static int RunPhase(FlashlinkHandle* handle, FlashlinkParams* params) {
  int result = FlashlinkSetParams(handle, params);
  if (result != FLASHLINK_RESULT_OK) {
    return result;
  }
  result = FlashlinkConnect(handle);
  if (result > 0) {
    EXPECT(FlashlinkIsConnected(handle) == 1);
    EXPECT(FlashlinkConfigureTarvoBridge(handle) == FLASHLINK_RESULT_OK);
    result = FlashlinkExecute(handle);
    EXPECT(FlashlinkUnConfigureTarvoBridge(handle) == FLASHLINK_RESULT_OK);
    EXPECT(FlashlinkDisconnect(handle) == FLASHLINK_RESULT_OK);
    EXPECT(FlashlinkIsConnected(handle) == 0);
  }
  return result;
}

static FlashlinkFailure LastFailure(void) {
  FlashlinkFailure failure;
  memset(&failure, 0, sizeof failure);
  failure.size = (int32_t)sizeof failure;
  EXPECT(FlashlinkLastFailure(&failure) == 1);
  return failure;
}

int main(int argc, char** argv) {
  Seen seen;
  Seen stranger;
  FlashlinkParams params;
  FlashlinkHandle* handle;
  FlashlinkHandle* other;
  FlashlinkFailure failure;
  char path[600];
  long pages;
  int result;

  if (argc != 2) {
    fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  snprintf(path, sizeof path, "%s/firmware.bin", argv[1]);
  pages = PagesOf(path);
  if (pages <= 0) {
    fprintf(stderr, "%s: no pages\n", path);
    return 2;
  }

  /* The table's names and texts. */
  EXPECT(strcmp(FlashlinkResultCodeName(FLASHLINK_RESULT_NO_DEVICE), "NO_DEVICE") == 0);
  EXPECT(strcmp(FlashlinkResultCodeText(FLASHLINK_RESULT_OK), "success") == 0);
  EXPECT(strcmp(FlashlinkResultCodeName(7), "UNKNOWN") == 0);

  handle = FlashlinkCreate();
  other = FlashlinkCreate();
  if (handle == NULL || other == NULL) {
    fprintf(stderr, "no handle\n");
    return 1;
  }
  EXPECT(FlashlinkGetVersion(handle) > 1.0);
  EXPECT(FlashlinkGetVersion(NULL) == 0.0);

  Clear(&seen, pages);
  FlashlinkSetMessageCallback(OnMessage, &seen);

  /* Refused before anything is taken: null handle or record, a short record, a path without
     its ending 0. */
  FlashlinkDefaultParams(&params);
  EXPECT(params.size == (int32_t)sizeof params && params.vddLevel == 1 &&
         params.interfaceType == 1);
  EXPECT(FlashlinkSetParams(NULL, &params) == FLASHLINK_RESULT_BAD_ARGUMENT);
  EXPECT(FlashlinkSetParams(handle, NULL) == FLASHLINK_RESULT_BAD_ARGUMENT);
  params.size = (int32_t)sizeof params - 4;
  EXPECT(FlashlinkSetParams(handle, &params) == FLASHLINK_RESULT_BAD_ARGUMENT);
  FlashlinkDefaultParams(&params);
  memset(params.filePath, 'x', sizeof params.filePath);
  EXPECT(FlashlinkSetParams(handle, &params) == FLASHLINK_RESULT_BAD_ARGUMENT);
  EXPECT(FlashlinkConnect(NULL) == FLASHLINK_RESULT_BAD_ARGUMENT);
  EXPECT(FlashlinkExecute(NULL) == FLASHLINK_RESULT_BAD_ARGUMENT);
  EXPECT(FlashlinkDisconnect(NULL) == FLASHLINK_RESULT_BAD_ARGUMENT);
  EXPECT(FlashlinkIsConnected(NULL) == 0);
  failure.size = 4;
  EXPECT(FlashlinkLastFailure(&failure) == 0);
  EXPECT(seen.messages == 0);

  /* Three chips on I2C, from a file whose name is UTF-8 ("Pr\u00fcfung.bin"). */
  FlashlinkDefaultParams(&params);
  params.viaBridge = 1;
  params.interfaceType = 2;
  params.masterAddr = 0x20;
  params.slave1Addr = 0x22;
  params.slave2Addr = 0x24;
  SetPath(&params, argv[1],
          "Pr\xc3\xbc"
          "fung.bin");
  result = RunPhase(handle, &params);
  EXPECT(result == FLASHLINK_RESULT_OK);
  EXPECT(params.pid == 0x0b);
  EXPECT(seen.simulated == 1);
  EXPECT(seen.chipStarts >= 3);
  EXPECT(seen.chipsDone == 3);
  EXPECT(seen.errors == 0);
  failure = LastFailure();
  EXPECT(failure.result == FLASHLINK_RESULT_OK && failure.chip == -1);

  /* Slave 2 is not on the bus at 0x26: the run fails at its Run-IAP, before any chip's pages,
     and the fields name slave 2. */
  Clear(&seen, pages);
  params.slave2Addr = 0x26;
  SetPath(&params, argv[1], "firmware.bin");
  result = RunPhase(handle, &params);
  EXPECT(result == FLASHLINK_RESULT_RUN_IAP_TIMEOUT);
  EXPECT(strcmp(FlashlinkResultCodeName(result), "RUN_IAP_TIMEOUT") == 0);
  EXPECT(seen.chipsDone == 0);
  EXPECT(seen.errors > 0 && seen.lastError[0] != '\0');
  failure = LastFailure();
  EXPECT(failure.result == FLASHLINK_RESULT_RUN_IAP_TIMEOUT);
  EXPECT(failure.chip == 2 && failure.pagesWritten == 0 && failure.pageCount == pages);
  EXPECT(failure.deviceGone == 0);

  /* A file that is not there. */
  Clear(&seen, pages);
  params.slave2Addr = 0x24;
  SetPath(&params, argv[1], "missing.bin");
  result = RunPhase(handle, &params);
  EXPECT(result == FLASHLINK_RESULT_FILE_OPEN);
  EXPECT(LastFailure().result == FLASHLINK_RESULT_FILE_OPEN);

  /* One engine at a time: the other handle's SetParams replaces this one's engine. */
  SetPath(&params, argv[1], "firmware.bin");
  EXPECT(FlashlinkSetParams(handle, &params) == FLASHLINK_RESULT_OK);
  EXPECT(FlashlinkSetParams(other, &params) == FLASHLINK_RESULT_OK);
  EXPECT(FlashlinkConnect(handle) == FLASHLINK_RESULT_OK);
  EXPECT(FlashlinkExecute(handle) == FLASHLINK_RESULT_ENGINE_REPLACED);
  EXPECT(FlashlinkDisconnect(handle) == FLASHLINK_RESULT_OK);

  /* Another receiver takes the place of the first; none drops the messages. */
  Clear(&stranger, pages);
  FlashlinkSetMessageCallback(OnMessage, &stranger);
  Clear(&seen, pages);
  EXPECT(FlashlinkConnect(handle) == FLASHLINK_RESULT_OK);
  EXPECT(FlashlinkDisconnect(handle) == FLASHLINK_RESULT_OK);
  EXPECT(seen.messages == 0 && stranger.simulated == 1);
  FlashlinkSetMessageCallback(NULL, &stranger);
  Clear(&stranger, pages);
  EXPECT(FlashlinkConnect(handle) == FLASHLINK_RESULT_OK);
  EXPECT(FlashlinkDisconnect(handle) == FLASHLINK_RESULT_OK);
  EXPECT(stranger.messages == 0);

  FlashlinkDestroy(other);
  FlashlinkDestroy(handle);
  FlashlinkDestroy(NULL);
  printf("C interface: %d failed checks, %ld pages per chip\n", g_failures, pages);
  return g_failures == 0 ? 0 : 1;
}
