// Linked into every window test: before main, the test process gets a runtime directory of
// its own ($XDG_RUNTIME_DIR, mode 0700, in the temporary folder), which it removes when it
// ends. The single-instance guard's lock and socket and the toolkit's runtime files then
// live there, for the test and for the programs it starts; so a Burnbox window that the
// user keeps open, or a second run of the suite, never meets these tests, and neither the
// guard's fallback directory nor the toolkit's is left in the temporary folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateRuntime {
 public:
  PrivateRuntime() {
    const char* temp = std::getenv("TMPDIR");
    // Short: a socket's path inside it must stay within the kernel's 107 bytes.
    std::string folder =
        std::string(temp != nullptr && temp[0] == '/' ? temp : "/tmp") + "/burnbox-test-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {  // mode 0700
      std::perror(("no runtime directory for the test in " + folder).c_str());
      std::exit(1);
    }
    folder_ = folder;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }

  ~PrivateRuntime() {
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }

  PrivateRuntime(const PrivateRuntime&) = delete;
  PrivateRuntime& operator=(const PrivateRuntime&) = delete;

 private:
  std::filesystem::path folder_;
};

const PrivateRuntime privateRuntime;

}  // namespace
