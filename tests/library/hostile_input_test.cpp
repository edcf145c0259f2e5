// Image files and erase ranges as a hostile tester hands them over: each ends in a result
// code of 0 or less with its message, sends nothing to the device, takes no time and never
// aborts; one file and one range again in a child process whose address space is small.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "flashlink_fixture.h"

namespace flashlink::testing {
namespace {

// The sanitizers reserve far more address space than any small limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

constexpr long long kGigabyte = 1024LL * 1024 * 1024;
constexpr long long kTwoGigabytes = 2 * kGigabyte;

class RefusalTest : public FlashlinkFixture {
 public:
  void TearDown() override {
    if (socket_ >= 0) {
      ::close(socket_);
    }
    FlashlinkFixture::TearDown();
  }

  // Configures the bridge for `param`, then runs the update: the refusal comes at once,
  // with `message` as the only error, and nothing is written after the configuration.
  // Do_IAP is timed alone; Execute adds the link's close.
  void ExpectRefused(CIIapParam& param, ResultCode expected, const std::string& message) {
    library_->SetParams(&param);
    ASSERT_EQ(library_->Connect(), kResultOk);
    library_->ConfigureTarvoBridge();
    const std::size_t configured = Written().size();
    RecordedMessages().clear();
    const Millis start = Now();
    EXPECT_EQ(library_->Do_IAP(), expected);
    EXPECT_LE(expected, 0);
    EXPECT_EQ(Now(), start);
    EXPECT_EQ(MessagesOfKind(kMessageError), std::vector<std::string>{message});
    EXPECT_EQ(library_->Execute(), expected);
    EXPECT_EQ(Written().size(), configured);
    EXPECT_TRUE(MessagesOfKind(kMessageProgress).empty());
    EXPECT_FALSE(library_->IsConnect());
  }

  std::string WriteBytes(const std::string& name, std::size_t size) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary) << std::string(size, '\x5a');
    return path;
  }

  std::string Folder() const { return folder_.string(); }

  // A file of `size` bytes that takes no room on the disk.
  std::string SparseFile(long long size) {
    const std::filesystem::path path = folder_ / "sparse.bin";
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    return path.string();
  }

  // FIFOs and sockets: Linux only.
#ifndef _WIN32
  std::string Fifo() {
    const std::string path = (folder_ / "fifo").string();
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  std::string BoundSocket() {
    const std::string path = (folder_ / "socket").string();
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << path;
    return path;
  }
#endif

  int socket_ = -1;
};

struct HostileFile {
  const char* name;
  std::function<std::string(RefusalTest&)> make;  // returns the path
  ResultCode expected;
  std::string message;  // {file} stands for the path
};

void PrintTo(const HostileFile& c, std::ostream* out) {
  *out << c.name;
}

class HostileFileTest : public RefusalTest, public ::testing::WithParamInterface<HostileFile> {};

TEST_P(HostileFileTest, RefusedAtOnceWithItsMessage) {
  const HostileFile& c = GetParam();
  Start(BridgeScenario("i2c"));
  const std::string path = c.make(*this);
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << path << " is not there";
  }
  std::string message = c.message;
  message.replace(message.find("{file}"), 6, path);
  CIIapParam param = BridgeParams(2, path);
  ExpectRefused(param, c.expected, message);
}

std::vector<HostileFile> HostileFiles() {
  return {
#ifndef _WIN32
      HostileFile{"Fifo", [](RefusalTest& test) { return test.Fifo(); }, kResultFileOpen,
                  "IAP file {file} is a FIFO, not a regular file"},
      HostileFile{"Socket", [](RefusalTest& test) { return test.BoundSocket(); }, kResultFileOpen,
                  "IAP file {file} is a socket, not a regular file"},
      HostileFile{"DevZero", [](RefusalTest&) { return std::string("/dev/zero"); }, kResultFileOpen,
                  "IAP file {file} is a character device, not a regular file"},
      HostileFile{"DevNull", [](RefusalTest&) { return std::string("/dev/null"); }, kResultFileOpen,
                  "IAP file {file} is a character device, not a regular file"},
#endif
      HostileFile{"Directory", [](RefusalTest& test) { return test.Folder(); }, kResultFileOpen,
                  "IAP file {file} is a directory, not a regular file"},
      HostileFile{"Empty", [](RefusalTest& test) { return test.WriteBytes("empty.bin", 0); },
                  kResultFileNoPage,
                  "IAP file {file} holds no whole page: 0 of the 132 bytes of a page"},
      HostileFile{"OneByte", [](RefusalTest& test) { return test.WriteBytes("one.bin", 1); },
                  kResultFileNoPage,
                  "IAP file {file} holds no whole page: 1 of the 132 bytes of a page"},
      HostileFile{"OneByteShortOfAPage",
                  [](RefusalTest& test) { return test.WriteBytes("131.bin", kPageSize - 1); },
                  kResultFileNoPage,
                  "IAP file {file} holds no whole page: 131 of the 132 bytes of a page"},
      HostileFile{"Pages1025",
                  [](RefusalTest& test) { return test.WriteBytes("1025.bin", 1025 * kPageSize); },
                  kResultFileTooLarge,
                  "IAP file {file} has 1025 pages; an image holds at most 1024"},
      HostileFile{"Sparse2GB", [](RefusalTest& test) { return test.SparseFile(kTwoGigabytes); },
                  kResultFileTooLarge,
                  "IAP file {file} has 16268815 pages; an image holds at most 1024"},
      // A size taken in 32 bits would make this one page, programmed and passed.
      HostileFile{"Sparse4GBAndOnePage",
                  [](RefusalTest& test) {
                    return test.SparseFile(4 * kGigabyte + static_cast<long long>(kPageSize));
                  },
                  kResultFileTooLarge,
                  "IAP file {file} has 32537632 pages; an image holds at most 1024"},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFileTest, ::testing::ValuesIn(HostileFiles()),
                         [](const ::testing::TestParamInfo<HostileFile>& param) {
                           return std::string(param.param.name);
                         });

struct HostileRange {
  const char* name;
  int from;
  int to;
  std::string message;
};

void PrintTo(const HostileRange& c, std::ostream* out) {
  *out << c.name;
}

class HostileEraseRangeTest : public RefusalTest,
                              public ::testing::WithParamInterface<HostileRange> {};

TEST_P(HostileEraseRangeTest, RefusedAtOnceWithItsMessage) {
  const HostileRange& c = GetParam();
  Start(BridgeScenario("i2c"));
  CIIapParam param = BridgeParams(2, "");
  param.eraseMode = true;
  param.eraseFrom = c.from;
  param.eraseTo = c.to;
  param.eraseValue = 0xFFFF;
  ExpectRefused(param, kResultEraseRange, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileEraseRangeTest,
    ::testing::Values(
        HostileRange{"WholeIntRange", INT_MIN, INT_MAX,
                     "Erase range -0x80000000~0x7FFFFFFF is not valid: it leaves the 16-bit "
                     "address space 0x0000~0xFFFF"},
        HostileRange{"Reversed", INT_MAX, INT_MIN,
                     "Erase range 0x7FFFFFFF~-0x80000000 is not valid: the end is not above the "
                     "start"},
        HostileRange{"OneWord", 0x40, 0x40,
                     "Erase range 0x40~0x40 is not valid: the end is not above the start"},
        HostileRange{"BelowZero", -0x40, 0x3F,
                     "Erase range -0x40~0x3F is not valid: it leaves the 16-bit address space "
                     "0x0000~0xFFFF"},
        HostileRange{"PastTheTop", 0xFFC0, 0x1003F,
                     "Erase range 0xFFC0~0x1003F is not valid: it leaves the 16-bit address "
                     "space 0x0000~0xFFFF"},
        HostileRange{"NoWholePage", 0x00, 0x3E,
                     "Erase range 0x00~0x3E is not valid: it is not a whole number of 64-word "
                     "pages"}),
    [](const ::testing::TestParamInfo<HostileRange>& param) {
      return std::string(param.param.name);
    });

// A limit on the address space and a child process to hold it: Linux only.
#ifndef _WIN32
// The address space the process has mapped now, from /proc/self/statm.
long long MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0;
  statm >> pages;
  return pages * ::sysconf(_SC_PAGESIZE);
}

// Before the bounds, the sparse file was read whole and the range built whole: under this
// limit std::bad_alloc left Execute and the program aborted.
TEST_F(RefusalTest, SmallAddressSpaceEndsInResultCodes) {
  if (kUnderSanitizer) {
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
  }
  const std::string sparse = SparseFile(kTwoGigabytes);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No simulator here: both refusals come before anything is sent.
    const auto limit = static_cast<rlim_t>(MappedBytes() + 256LL * 1024 * 1024);
    const rlimit small{limit, limit};
    if (::setrlimit(RLIMIT_AS, &small) != 0) {
      ::_exit(2);
    }
    CFlashlink library;
    CIIapParam file = FlashlinkFixture::BridgeParams(2, sparse);
    library.SetParams(&file);
    const ResultCode loaded = library.Execute();
    CIIapParam erase = FlashlinkFixture::BridgeParams(2, "");
    erase.eraseMode = true;
    erase.eraseFrom = INT_MIN;
    erase.eraseTo = INT_MAX;
    library.SetParams(&erase);
    const ResultCode erased = library.Execute();
    ::_exit(loaded == kResultFileTooLarge && erased == kResultEraseRange ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace flashlink::testing
