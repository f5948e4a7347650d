// One mark in a file list: a row adds its address to a clipboard that holds
// 1,000 addresses while 1,000 row models observe it, each of which asks the
// clipboard whether it holds its own element on the count's change (and
// recomputes its button on the mode's). Then the address is taken out again,
// which costs the same, outside the measurement.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTElementViewModel.h"
#include "ui/filetransfer/FTURL.h"

namespace oxbench::file_clipboard_bench {

namespace {

void BM_AddFileToClipboardWithObservingRows(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  auto clipboard = std::make_shared<oxgui::FTClipboard>();
  for (std::size_t i = 0; i < 1000; ++i) {
    clipboard->addFileToClipboard(oxgui::FTURL::remoteURLWithPath("C:/Data/held-" + std::to_string(i) + ".txt"));
  }
  std::vector<std::shared_ptr<oxgui::FTElementViewModel>> models;
  for (std::size_t i = 0; i < rows; ++i) {
    models.push_back(std::make_shared<oxgui::FTElementViewModel>(
        oxgui::FTElement::elementWithRemotePath(
            oxgui::FTURL::remoteURLWithPath("C:/Data/row-" + std::to_string(i) + ".txt"), oxgui::FTElement::kFile, 1),
        clipboard));
  }
  const auto& marked = models.front();
  for (auto _ : state) {
    marked->addFileToClipboard();
    state.PauseTiming();
    marked->removeFileFromClipboard();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_AddFileToClipboardWithObservingRows)->Arg(1000)->Arg(100);

}  // namespace
}  // namespace oxbench::file_clipboard_bench
