// What the scanning loop's check of a label costs against the station's list of passed labels,
// read from the file for each scan: lists of 1000, 10 000 and 100 000 labels, the label looked
// for not among them (the whole list is read, the usual case of a new unit), and the append of
// a label that passed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/station/unit_label.h"

namespace {

std::filesystem::path ListOf(int labels) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("burnbox-labels-" + std::to_string(::getpid()) + "-" + std::to_string(labels) + ".txt");
  std::ofstream list(file, std::ios::binary | std::ios::trunc);
  char label[32];
  for (int i = 0; i < labels; ++i) {
    std::snprintf(label, sizeof label, "LINE4-%08d", i);
    list << label << '\n';
  }
  return file;
}

void BM_LabelNotPassed(benchmark::State& state) {
  const std::filesystem::path file = ListOf(static_cast<int>(state.range(0)));
  const burnbox::PassedLabels list(file.string());
  for (auto _ : state) {
    bool passed = true;
    std::string error;
    benchmark::DoNotOptimize(list.Contains("LINE4-NEW", passed, error));
    benchmark::DoNotOptimize(passed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(file)));
  std::filesystem::remove(file);
}
BENCHMARK(BM_LabelNotPassed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_AddPassedLabel(benchmark::State& state) {
  const std::filesystem::path file = ListOf(100000);
  const burnbox::PassedLabels list(file.string());
  for (auto _ : state) {
    std::string error;
    benchmark::DoNotOptimize(list.Add("LINE4-NEW", error));
  }
  std::filesystem::remove(file);
  std::filesystem::remove(file.string() + ".lock");
}
BENCHMARK(BM_AddPassedLabel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
