// burnbox-cli as stations and scripts start it, at the edges: signals in the middle of a
// phase, a console whose reader goes away (`| head`, `| tee` ended by Ctrl+C), a closed
// terminal (SIGHUP), standard streams closed, and a record or log that is not a regular
// file or cannot take a whole line. The built program on the simulator, on the virtual
// clock.
//
// A signal comes at a chosen moment through the simulator's signal fault: the simulated
// device signals its own process when it takes a given page or a given command. Either the
// signal itself, or SIGSTOP: while the program is stopped, the test acts (closes its end of
// the output's pipe, sends signals) and then lets it go on.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware_generator.h"
#include "tests/app/cli_fixture.h"

namespace {

using namespace cli_test;
namespace fs = std::filesystem;

// How the program's standard streams are set up.
struct Streams {
  bool closeIn = false;
  bool closeOut = false;
  bool closeErr = false;
  bool errToOut = false;                // 2>&1 into the output's pipe
  bool outReaderGone = false;           // the output's pipe has no reader from the start
  std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE
  bool ignoreFileSizeSignal = false;    // SIGXFSZ ignored, as a shell may leave it
  bool inPipe = false;                  // the input a pipe that the test writes (WriteIn)
  bool inTerminal = false;              // the input a terminal that the test types on

  Streams& Closed(bool in, bool out, bool err) {
    closeIn = in;
    closeOut = out;
    closeErr = err;
    return *this;
  }
  Streams& ReaderGone(bool errorToo) {
    outReaderGone = true;
    errToOut = errorToo;
    return *this;
  }
  Streams& SizeLimit(rlim_t bytes, bool ignoreSignal) {
    fileSizeLimit = bytes;
    ignoreFileSizeSignal = ignoreSignal;
    return *this;
  }
};

// The program started with its output and error in pipes (read once it ended: a run's
// output is far below the pipe's size).
class Program {
 public:
  Program(const std::vector<std::string>& arguments, const Streams& streams) {
    std::vector<std::string> words = {BURNBOX_CLI};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"FLASHLINK_SIM_CLOCK=virtual"};
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string text = *variable;
      if (!text.starts_with("FLASHLINK_SIM") && !text.starts_with("FLASHLINK_DEVICE")) {
        variables.push_back(text);
      }
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
      envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    for (const int fd : {outPipe[0], errPipe[0]}) {
      ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
    if (streams.outReaderGone) {
      ::close(outPipe[0]);
      outPipe[0] = -1;
    }
    int inPipe[2] = {-1, -1};
    if (streams.inPipe && ::pipe2(inPipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe for the input";
    }
    if (streams.inTerminal) {
      // A pseudo-terminal: the test types on its master side, the program reads the other.
      inPipe[1] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (inPipe[1] < 0 || ::grantpt(inPipe[1]) != 0 || ::unlockpt(inPipe[1]) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
      } else {
        inPipe[0] = ::open(::ptsname(inPipe[1]), O_RDWR | O_NOCTTY | O_CLOEXEC);
      }
    }
    const int null = streams.inPipe || streams.inTerminal
                         ? inPipe[0]
                         : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only what may run between fork and exec.
      if (streams.fileSizeLimit) {
        const rlimit limit{*streams.fileSizeLimit, *streams.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (streams.ignoreFileSizeSignal) {
        ::signal(SIGXFSZ, SIG_IGN);
      }
      ::dup2(null, STDIN_FILENO);
      ::dup2(outPipe[1], STDOUT_FILENO);
      ::dup2(streams.errToOut ? outPipe[1] : errPipe[1], STDERR_FILENO);
      if (streams.closeIn) {
        ::close(STDIN_FILENO);
      }
      if (streams.closeOut) {
        ::close(STDOUT_FILENO);
      }
      if (streams.closeErr) {
        ::close(STDERR_FILENO);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(null);
    in_ = inPipe[1];
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    EXPECT_GT(pid_, 0);
  }
  ~Program() {
    CloseIn();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    CloseOutput();
    if (err_ >= 0) {
      ::close(err_);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Until the program stops itself (the simulator's SIGSTOP): true; false when it ended
  // instead.
  bool WaitForStop() {
    int raw = 0;
    if (::waitpid(pid_, &raw, WUNTRACED) != pid_) {
      return false;
    }
    if (WIFSTOPPED(raw)) {
      return true;
    }
    raw_ = raw;
    pid_ = -1;
    return false;
  }
  void Signal(int signal) const { ::kill(pid_, signal); }
  // Reads the program's output as it comes until it holds `text`; false when the program's
  // output ended first or nothing came for 10 s.
  bool WaitForOutput(const std::string& text) {
    while (seen_.find(text) == std::string::npos) {
      pollfd ready{out_, POLLIN, 0};
      if (::poll(&ready, 1, 10000) <= 0) {
        return false;
      }
      char buffer[4096];
      const ssize_t got = ::read(out_, buffer, sizeof buffer);
      if (got <= 0) {
        return false;
      }
      seen_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  // Writes to the program's input (Streams::inPipe, inTerminal); CloseIn ends it.
  void WriteIn(const std::string& text) const {
    EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void CloseIn() {
    if (in_ >= 0) {
      ::close(in_);
      in_ = -1;
    }
  }
  // The reader of the output's pipe goes away, as `head` or `tee` ending.
  void CloseOutput() {
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
  }

  // Waits for its end: its exit status, or 128 + the signal that ended it, as a shell says.
  int Finish() {
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);
      if (::waitpid(pid_, &raw_, 0) != pid_) {
        raw_ = -1;
      }
      pid_ = -1;
    }
    out = seen_ + Drain(out_);
    err = Drain(err_);
    if (WIFEXITED(raw_)) {
      return WEXITSTATUS(raw_);
    }
    return WIFSIGNALED(raw_) ? 128 + WTERMSIG(raw_) : -1;
  }

  std::string out;
  std::string err;

 private:
  static std::string Drain(int fd) {
    std::string text;
    if (fd < 0) {
      return text;
    }
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

  pid_t pid_ = -1;
  int raw_ = -1;
  int in_ = -1;
  std::string seen_;  // output read before the end
  int out_ = -1;
  int err_ = -1;
};

class CliSignalsTest : public CliTest {
 protected:
  // The boot code (4 pages), the firmware (2 pages) and the recalibration, without the
  // program's own waits: 13 pages for the boot code on three chips (the master's first
  // page twice), 7 for the firmware.
  fs::path WriteThreePhaseSettings() {
    EXPECT_TRUE(flashlink::sim::WriteFile((folder_ / "bc.bin").string(),
                                          flashlink::sim::GenerateFirmware(4, 0, 9)));
    return WriteSettings("BC_FILE_PATH=" + (folder_ / "bc.bin").string() +
                         "\r\nUpdate_Boot_Code=1\r\nUpdate_BC_Time=0\r\nFW_FILE_PATH=" +
                         (folder_ / "fw.bin").string() +
                         "\r\nUpdate_FW=1\r\nREK_DELAY_TIME=-1\r\n");
  }

  // A release of `settings` and `images` (beside it) signed with a new key k1, and the station
  // file that names k1's public key.
  fs::path SignedRelease(const fs::path& settings, const std::vector<std::string>& images) {
    std::string files = "'" + settings.filename().string() + "'";
    for (const std::string& image : images) {
      files += " " + image;
    }
    EXPECT_EQ(std::system(("cd '" + folder_.string() +
                           "' && openssl ecparam -name prime256v1 -genkey -noout -out k1.pem && "
                           "openssl ec -in k1.pem -pubout -out k1.pub.pem 2>/dev/null && "
                           "sha256sum " +
                           files +
                           " >SHA256SUMS && openssl dgst -sha256 -sign "
                           "k1.pem -out SHA256SUMS.sig SHA256SUMS")
                              .c_str()),
              0);
    const fs::path station = folder_ / "station.ini";
    std::ofstream(station) << "[Station]\nReleaseKey = k1.pub.pem\n";
    return station;
  }

  // The record's one line.
  static nlohmann::json OneRecord(const fs::path& record) {
    const std::vector<std::string> lines = Lines(ReadFile(record));
    EXPECT_EQ(lines.size(), 1u) << ReadFile(record);
    return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines.back());
  }
};

constexpr int kBootCodePage = 3;
constexpr int kFirmwarePage = 13 + 3;

std::string SignalFault(const std::string& signal, const std::string& when) {
  return "[fault]\nkind = signal\nsignal = " + signal + "\n" + when + "\n";
}
std::string AtPage(int page) {
  return "pages = " + std::to_string(page);
}
// The recalibration word: the last exchange of the run.
constexpr char kAtRecalibration[] = "command = rek";

// Every signal of the group at several phases, with the output in a pipe: SIGPIPE never
// ends a run (it runs to its end, the exit status its outcome's); SIGHUP, and SIGINT with
// the pipe's reader gone, let the phase that runs finish, start no other and leave the
// record's "interrupted" line with 130; a second signal stops at once.
TEST_F(CliSignalsTest, EverySignalLeavesTheRecordLineAndTheExitStatusOfTheRunsOutcome) {
  struct Row {
    const char* name;
    std::string fault;                     // the scenario's [fault] section
    std::function<void(Program&)> atStop;  // while the program is stopped (SIGSTOP faults)
    Streams streams;
    int status;
    std::vector<std::string> phases;  // as the record lists them, each with result 1
    bool halfProgrammed = false;
  };
  const std::vector<std::string> all = {"boot_code", "firmware", "rek"};
  const auto closeOutput = [](Program& program) { program.CloseOutput(); };
  const auto closeOutputAnd = [](std::vector<int> signals) {
    return [signals](Program& program) {
      program.CloseOutput();
      for (const int signal : signals) {
        program.Signal(signal);
      }
    };
  };
  const auto send = [](std::vector<int> signals) {
    return [signals](Program& program) {
      for (const int signal : signals) {
        program.Signal(signal);
      }
    };
  };
  const Row rows[] = {
      // The reader of the output goes away: the run goes on to its end.
      {"PipeClosedBeforeTheStart", "", {}, Streams().ReaderGone(false), 0, all},
      {"PipeClosedWithErrorInItBeforeTheStart", "", {}, Streams().ReaderGone(true), 0, all},
      {"PipeClosedInTheBootCode",
       SignalFault("stop", AtPage(kBootCodePage)),
       closeOutput,
       {},
       0,
       all},
      {"PipeClosedInTheFirmware",
       SignalFault("stop", AtPage(kFirmwarePage)),
       closeOutput,
       {},
       0,
       all},
      {"PipeClosedAtTheRecalibration",
       SignalFault("stop", kAtRecalibration),
       closeOutput,
       {},
       0,
       all},
      {"SigpipeToTheProcess", SignalFault("pipe", AtPage(kBootCodePage)), {}, {}, 0, all},
      // A closed terminal or SSH session: as the first Ctrl+C.
      {"HangUpInTheBootCode",
       SignalFault("hup", AtPage(kBootCodePage)),
       {},
       {},
       130,
       {"boot_code"}},
      {"HangUpInTheFirmware",
       SignalFault("hup", AtPage(kFirmwarePage)),
       {},
       {},
       130,
       {"boot_code", "firmware"}},
      {"HangUpAtTheRecalibration", SignalFault("hup", kAtRecalibration), {}, {}, 130, all},
      {"TermInTheFirmware",
       SignalFault("term", AtPage(kFirmwarePage)),
       {},
       {},
       130,
       {"boot_code", "firmware"}},
      // Ctrl+C with `| tee`: the same Ctrl+C ends the reader of the output.
      {"CtrlCWithTeeInTheBootCode",
       SignalFault("stop", AtPage(kBootCodePage)),
       closeOutputAnd({SIGINT}),
       {},
       130,
       {"boot_code"}},
      {"CtrlCWithTeeInTheFirmware",
       SignalFault("stop", AtPage(kFirmwarePage)),
       closeOutputAnd({SIGINT}),
       {},
       130,
       {"boot_code", "firmware"}},
      {"CtrlCWithTeeAtTheRecalibration",
       SignalFault("stop", kAtRecalibration),
       closeOutputAnd({SIGINT}),
       {},
       130,
       all},
      // A second signal, of any kind, stops at once.
      {"HangUpThenCtrlC",
       SignalFault("stop", AtPage(kBootCodePage)),
       send({SIGHUP, SIGINT}),
       {},
       130,
       {},
       true},
      {"CtrlCWithTeeThenHangUp",
       SignalFault("stop", AtPage(kFirmwarePage)),
       closeOutputAnd({SIGINT, SIGHUP}),
       {},
       130,
       {"boot_code"},
       true},
  };
  const fs::path settings = WriteThreePhaseSettings();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path scenario = WriteScenario(BridgeScenario(row.fault));
    const fs::path record = folder_ / (std::string(row.name) + ".jsonl");
    Program program({"--settings", settings.string(), "--simulate", scenario.string(), "--record",
                     record.string()},
                    row.streams);
    if (row.atStop) {
      ASSERT_TRUE(program.WaitForStop()) << "the program did not stop itself";
      row.atStop(program);
    }
    const int status = program.Finish();
    EXPECT_EQ(status, row.status) << program.out << program.err;

    const nlohmann::json entry = OneRecord(record);
    ASSERT_FALSE(entry.is_null());
    EXPECT_EQ(entry.at("exit_status"), row.status);
    if (row.status == 0) {
      EXPECT_EQ(entry.at("result"), 1);
      EXPECT_EQ(entry.at("success"), true);
    } else {
      EXPECT_EQ(entry.at("result"), "interrupted");
      EXPECT_EQ(entry.at("half_programmed"), row.halfProgrammed);
      EXPECT_NE(program.err.find("interrupted: the phase that runs now finishes"),
                std::string::npos)
          << program.err;
    }
    // Every phase that started finished, but the last one of a run stopped at once.
    const nlohmann::json& phases = entry.at("phases");
    ASSERT_EQ(phases.size(), row.phases.size() + (row.halfProgrammed ? 1 : 0)) << phases;
    for (std::size_t i = 0; i < row.phases.size(); ++i) {
      EXPECT_EQ(phases.at(i).at("phase"), row.phases[i]) << phases;
      EXPECT_EQ(phases.at(i).at("result"), 1) << phases;
    }
    if (row.halfProgrammed) {
      EXPECT_EQ(phases.back().at("result"), nullptr) << phases;
      EXPECT_NE(program.err.find("the unit is half-programmed"), std::string::npos) << program.err;
    }
  }
}

// The record and the log at the edges: standard streams closed (they must never become the
// record), a path that is not a regular file (refused at once with 73, before the settings
// are even read), an append cut short by the file size limit (no partial line stays), and
// a record whose last line has no line end (the next line starts a line of its own).
TEST_F(CliSignalsTest, TheRecordIsAlwaysWholeLinesOfItsOwn) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& record, const fs::path& log)> prepare;
    Streams streams;
    bool settings;  // false: no settings file, which would be refused with 66
    bool withLog;
    int status;
    std::string error;         // in standard error (empty: not looked at)
    std::string recordBefore;  // what the record held before the run; "<none>": no line
    std::string recordLine;    // the new line's "result": "1", "setup" or "" for none
  };
  const auto fifo = [](bool isRecord) {
    return [isRecord](const fs::path& record, const fs::path& log) {
      ASSERT_EQ(::mkfifo((isRecord ? record : log).c_str(), 0600), 0);
    };
  };
  const auto folder = [](bool isRecord) {
    return [isRecord](const fs::path& record, const fs::path& log) {
      fs::create_directory(isRecord ? record : log);
    };
  };
  const auto device = [](bool isRecord) {
    return [isRecord](const fs::path& record, const fs::path& log) {
      fs::create_symlink("/dev/null", isRecord ? record : log);
    };
  };
  const std::string earlier = "{\"earlier\":\"" + std::string(2000, 'x') + "\"}\n";
  const auto earlierLine = [earlier](const fs::path& record, const fs::path&) {
    std::ofstream(record, std::ios::binary) << earlier;
  };
  const rlim_t limit = earlier.size() + 40;  // far less than a record line
  const char* notRegular = ", not a regular file";
  const Row rows[] = {
      {"AllStandardStreamsClosed",
       {},
       Streams().Closed(true, true, true),
       true,
       true,
       0,
       "",
       "",
       "1"},
      {"OutputClosed", {}, Streams().Closed(false, true, false), true, true, 0, "", "", "1"},
      {"ErrorClosedOnARefusedRun",
       {},
       Streams().Closed(false, false, true),
       false,
       true,
       66,
       "",
       "",
       "setup"},
      {"RecordIsAFifo",
       fifo(true),
       {},
       false,
       false,
       73,
       "cannot open the record file RECORD: it is a named pipe (FIFO)",
       "<none>",
       ""},
      {"LogIsAFifo",
       fifo(false),
       {},
       false,
       true,
       73,
       "cannot open the log file LOG: it is a named pipe (FIFO)",
       "<none>",
       ""},
      {"RecordIsADirectory",
       folder(true),
       {},
       false,
       false,
       73,
       "cannot open the record file RECORD: it is a directory",
       "<none>",
       ""},
      {"LogIsADirectory",
       folder(false),
       {},
       false,
       true,
       73,
       "cannot open the log file LOG: it is a directory",
       "<none>",
       ""},
      {"RecordIsADevice",
       device(true),
       {},
       false,
       false,
       73,
       "cannot open the record file RECORD: it is a character device",
       "<none>",
       ""},
      {"LogIsADevice",
       device(false),
       {},
       false,
       true,
       73,
       "cannot open the log file LOG: it is a character device",
       "<none>",
       ""},
      {"ShortWrite", earlierLine, Streams().SizeLimit(limit, true), true, false, 73,
       "cannot append the record: File too large (the part written was removed)", earlier, ""},
      {"ShortWriteWithTheSizeSignal", earlierLine, Streams().SizeLimit(limit, false), true, false,
       73, "cannot append the record: File too large (the part written was removed)", earlier, ""},
      {"NoFinalLineEnd",
       [](const fs::path& record, const fs::path&) {
         std::ofstream(record, std::ios::binary) << "{\"earlier\":true}";
       },
       {},
       true,
       false,
       0,
       "",
       "{\"earlier\":true}\n",
       "1"},
  };
  const fs::path scenario = WriteScenario(BridgeScenario());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path record = folder_ / (std::string(row.name) + ".jsonl");
    const fs::path log = folder_ / (std::string(row.name) + ".log");
    if (row.prepare) {
      row.prepare(record, log);
    }
    const fs::path settings = row.settings ? WriteSettings() : folder_ / "none.ini";
    std::vector<std::string> arguments = {"--settings",      settings.string(), "--simulate",
                                          scenario.string(), "--record",        record.string()};
    if (row.withLog) {
      arguments.insert(arguments.end(), {"--log", log.string()});
    }
    Program program(arguments, row.streams);
    EXPECT_EQ(program.Finish(), row.status) << program.out << program.err;
    if (!row.error.empty()) {
      std::string error = std::regex_replace(row.error, std::regex("RECORD"), record.string());
      error = std::regex_replace(error, std::regex("LOG"), log.string());
      EXPECT_NE(program.err.find(error), std::string::npos) << program.err;
      if (row.status == 73 && row.error.find("cannot open") != std::string::npos) {
        EXPECT_NE(program.err.find(notRegular), std::string::npos) << program.err;
      }
    }
    if (row.recordBefore == "<none>") {
      continue;
    }
    const std::string text = ReadFile(record);
    ASSERT_EQ(text.substr(0, row.recordBefore.size()), row.recordBefore);
    const std::string added = text.substr(row.recordBefore.size());
    if (row.recordLine.empty()) {
      EXPECT_EQ(added, "");
    } else {
      // One line, whole, and nothing but the record's: no console line landed in it.
      const std::vector<std::string> lines = Lines(added);
      ASSERT_EQ(lines.size(), 1u) << text;
      EXPECT_EQ(added.back(), '\n');
      const nlohmann::json entry = nlohmann::json::parse(lines[0]);
      EXPECT_EQ(entry.at("result").dump(), row.recordLine == "1" ? "1" : "\"setup\"");
      EXPECT_EQ(entry.at("exit_status"), row.status);
    }
    if (row.withLog) {
      const std::regex logLine(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[[a-z]+\] .*)");
      const std::vector<std::string> lines = Lines(ReadFile(log));
      EXPECT_FALSE(lines.empty());
      for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, logLine)) << line;
      }
    }
  }
}

// The key loop on a pipe: an Enter that comes while a unit runs (here: while the program is
// stopped at the unit's third page) is dropped, so the board on the cable is not programmed
// a second time; the loop says when it takes the key, and ends with the input.
TEST_F(CliSignalsTest, AnEnterTypedDuringAUnitNeverStartsTheNext) {
  const fs::path scenario = WriteScenario(BridgeScenario(SignalFault("stop", AtPage(3))));
  const fs::path record = folder_ / "record.jsonl";
  Streams streams;
  streams.inPipe = true;
  Program program({"--settings", WriteSettings().string(), "--simulate", scenario.string(),
                   "--record", record.string(), "--loop=key"},
                  streams);
  program.WriteIn("\n");
  ASSERT_TRUE(program.WaitForStop()) << "the program did not stop itself";
  program.WriteIn("\n");  // typed while the unit runs
  program.CloseIn();
  EXPECT_EQ(program.Finish(), 0) << program.err;
  EXPECT_EQ(Lines(ReadFile(record)).size(), 1u) << ReadFile(record);
  EXPECT_NE(program.out.find("unit 1: PASS"), std::string::npos) << program.out;
  EXPECT_EQ(program.out.find("unit 2"), std::string::npos) << program.out;
  EXPECT_NE(program.out.find("press Enter when the next board is connected\nloop ended"),
            std::string::npos)
      << program.out;
}

// The same for the scanning loop: a label scanned while a unit runs is dropped with the rest of
// what was typed then, and starts no unit.
TEST_F(CliSignalsTest, AScanTypedDuringAUnitNeverStartsTheNext) {
  const fs::path scenario = WriteScenario(BridgeScenario(SignalFault("stop", AtPage(3))));
  const fs::path record = folder_ / "record.jsonl";
  Streams streams;
  streams.inPipe = true;
  Program program({"--settings", WriteSettings().string(), "--simulate", scenario.string(),
                   "--record", record.string(), "--loop=scan"},
                  streams);
  program.WriteIn("AB0001\n");
  ASSERT_TRUE(program.WaitForStop()) << "the program did not stop itself";
  program.WriteIn("AB0002\nAB0");  // scanned while the unit runs, the second one half
  program.CloseIn();
  EXPECT_EQ(program.Finish(), 0) << program.err;
  const std::vector<std::string> lines = Lines(ReadFile(record));
  ASSERT_EQ(lines.size(), 1u) << ReadFile(record);
  EXPECT_NE(lines[0].find("\"unit_id\":\"AB0001\""), std::string::npos) << lines[0];
  EXPECT_EQ(program.out.find("unit 2"), std::string::npos) << program.out;
  EXPECT_NE(program.out.find("scan the next unit's label\nloop ended"), std::string::npos)
      << program.out;
}

// A station with a release key checks the release again between units once one of its files
// changed: the firmware replaced by another valid image after the first unit ends the loop
// before the second, which is never programmed.
TEST_F(CliSignalsTest, AReleaseFileReplacedBetweenUnitsEndsTheLoop) {
  const fs::path settings = WriteSettings();
  const fs::path station = SignedRelease(settings, {"fw.bin"});
  const fs::path record = folder_ / "record.jsonl";
  Streams streams;
  streams.inPipe = true;
  Program program(
      {"--settings", settings.string(), "--simulate", WriteScenario(BridgeScenario()).string(),
       "--station", station.string(), "--record", record.string(), "--loop=key"},
      streams);
  program.WriteIn("\n");
  ASSERT_TRUE(program.WaitForOutput("press Enter when the next board is connected\n"));
  ASSERT_TRUE(flashlink::sim::WriteFile((folder_ / "fw.bin").string(),
                                        flashlink::sim::GenerateFirmware(2, 0, 99)));
  program.WriteIn("\n");
  program.CloseIn();
  EXPECT_EQ(program.Finish(), 78) << program.out << program.err;
  const std::vector<std::string> lines = Lines(ReadFile(record));
  ASSERT_EQ(lines.size(), 2u) << ReadFile(record);
  EXPECT_NE(lines[0].find("\"success\":true"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"result\":\"setup\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("is not the release's"), std::string::npos) << lines[1];
  EXPECT_EQ(program.out.find("unit 2"), std::string::npos) << program.out;
}

// A signed release whose firmware is replaced by another valid image between the check and
// the firmware phase (here: while the boot code is programmed): the phase programs the private
// copy, which is the image the check verified against the signed manifest, never the new file.
TEST_F(CliSignalsTest, ASignedImageReplacedBetweenTheCheckAndItsPhaseIsNotProgrammed) {
  const fs::path settings = WriteThreePhaseSettings();
  const fs::path station = SignedRelease(settings, {"bc.bin", "fw.bin"});
  const fs::path record = folder_ / "record.jsonl";
  Program program(
      {"--settings", settings.string(), "--simulate",
       WriteScenario(BridgeScenario(SignalFault("stop", AtPage(kBootCodePage)))).string(),
       "--station", station.string(), "--record", record.string()},
      Streams());
  ASSERT_TRUE(program.WaitForStop()) << "the program did not stop itself";
  // Another valid image, one page longer.
  ASSERT_TRUE(flashlink::sim::WriteFile((folder_ / "fw.bin").string(),
                                        flashlink::sim::GenerateFirmware(3, 0, 99)));
  EXPECT_EQ(program.Finish(), 0) << program.out << program.err;
  const nlohmann::json entry = OneRecord(record);
  ASSERT_FALSE(entry.is_null());
  EXPECT_EQ(entry.at("success"), true);
  EXPECT_TRUE(entry.at("release").at("key").is_string()) << entry;
  // The firmware programmed is the signed one: its digest as the manifest lists it, its pages.
  const std::string manifest = ReadFile(folder_ / "SHA256SUMS");
  const std::string signedDigest = manifest.substr(manifest.find("  fw.bin") - 64, 64);
  EXPECT_EQ(entry.at("images").at(1).at("sha256"), signedDigest);
  EXPECT_EQ(entry.at("images").at(1).at("pages"), 2);
  EXPECT_EQ(entry.at("pages").at("programmed"), entry.at("pages").at("expected"));
}

// The same on a terminal: what was typed during the unit is flushed once its result is
// shown; the loop then takes the next key, and the end of the input (Ctrl+D) ends it.
TEST_F(CliSignalsTest, KeysTypedOnATerminalDuringAUnitAreFlushed) {
  const fs::path scenario = WriteScenario(BridgeScenario(SignalFault("stop", AtPage(3))));
  const fs::path record = folder_ / "record.jsonl";
  Streams streams;
  streams.inTerminal = true;
  Program program({"--settings", WriteSettings().string(), "--simulate", scenario.string(),
                   "--record", record.string(), "--loop=key"},
                  streams);
  program.WriteIn("\n");
  ASSERT_TRUE(program.WaitForStop()) << "the program did not stop itself";
  program.WriteIn("\n\n");  // typed while the unit runs
  program.Signal(SIGCONT);
  ASSERT_TRUE(program.WaitForOutput("press Enter when the next board is connected\n"));
  program.WriteIn("\x04");  // Ctrl+D: the input ends
  EXPECT_EQ(program.Finish(), 0) << program.err;
  EXPECT_EQ(Lines(ReadFile(record)).size(), 1u) << ReadFile(record);
  EXPECT_EQ(program.out.find("unit 2"), std::string::npos) << program.out;
  EXPECT_NE(program.out.find("loop ended (the console's input ended)"), std::string::npos)
      << program.out;
}

}  // namespace
