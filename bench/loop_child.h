// What the production loop's soak and benchmark share: a scratch folder, files written
// whole, and one burnbox-cli process run with its standard output read line by line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace loop_bench {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder.
inline fs::path ScratchFolder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return pattern;
}

inline void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", file.string().c_str());
    std::exit(2);
  }
}

inline std::string ReadText(const fs::path& file) {
  std::string text;
  if (std::FILE* in = std::fopen(file.c_str(), "rb")) {
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
      text.append(buffer, got);
    }
    std::fclose(in);
  }
  return text;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return lines;
}

// What a child process is told as it runs.
struct ChildEvents {
  std::function<void(const std::string&)> line;  // each line of its standard output
  std::function<void(pid_t)> stopped;            // it stopped itself (SIGSTOP); it goes on after
};

// Runs `arguments` (the program first) with `environment` added to this process's, its
// standard error to `errFile`; returns its exit status (-1 when a signal ended it).
inline int RunChild(const std::vector<std::string>& arguments,
                    const std::vector<std::pair<std::string, std::string>>& environment,
                    const fs::path& errFile, const ChildEvents& events) {
  int out[2];
  if (pipe(out) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (pid == 0) {
    for (const auto& [name, value] : environment) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out[1], STDOUT_FILENO);
    if (err >= 0) {
      dup2(err, STDERR_FILENO);
      close(err);
    }
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string pending;
  bool open = true;
  int status = 0;
  for (;;) {
    if (open) {
      pollfd poller{out[0], POLLIN, 0};
      if (poll(&poller, 1, 5) > 0) {
        char buffer[4096];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) {
          open = false;
        } else {
          pending.append(buffer, static_cast<std::size_t>(got));
          std::size_t end = 0;
          while ((end = pending.find('\n')) != std::string::npos) {
            if (events.line) {
              events.line(pending.substr(0, end));
            }
            pending.erase(0, end + 1);
          }
        }
      }
    }
    const pid_t waited = waitpid(pid, &status, (open ? WNOHANG : 0) | WUNTRACED);
    if (waited == pid && WIFSTOPPED(status)) {
      if (events.stopped) {
        events.stopped(pid);
      }
      kill(pid, SIGCONT);
      continue;
    }
    if (waited == pid) {
      break;
    }
    if (waited < 0 && errno != EINTR) {
      break;
    }
  }
  if (open) {  // what it wrote before it ended
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) {
      pending.append(buffer, static_cast<std::size_t>(got));
    }
  }
  for (const std::string& rest : Lines(pending)) {
    if (events.line) {
      events.line(rest);
    }
  }
  close(out[0]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace loop_bench
