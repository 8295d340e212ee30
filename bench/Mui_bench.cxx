// The toolkit on its headless back-end: laying out a dialog of 500 elements (rows of a label,
// an edit field, a check box and a button), and a list of 10 000 rows inserted and dumped for
// automation; and one automation command's round trip over the channel, from another thread as
// a client process would. A user notices 50 ms.

#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuHeadless.h>
#include <mui/MuLayout.h>
#include <mui/MuList.h>
#include <mui/MuiComms.h>

#include <io/FdManager.h>
#include <os/AppInfo.h>
#include <os/NamedPipe.h>
#include <plat/DString.h>
#include <plat/Threading.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>

namespace {

std::unique_ptr<mui::MuDialog> bigDialog() {
  std::unique_ptr<mui::MuDialog> dialog(
      mui::MuDialog::create("big", "Big", {800, 600}, mui::MuDialog::kFitContent, nullptr, 0));
  auto* main = mui::MuLayout::create(dialog.get(), "main", mui::MuLayout::kVertical);
  for (int i = 0; i < 125; ++i) {
    std::string id = "row" + std::to_string(i);
    auto* row = mui::MuLayout::create(main, id.c_str(), mui::MuLayout::kHorizontal);
    auto* label = mui::MuStatic::create(row, "label", "A label of some length", 0);
    row->setChildMode(label, mui::MuLayout::kStretch, 1);
    mui::MuEdit::create(row, "edit", "Value", mui::MuEdit::kText, 0);
    mui::MuCheck::create(row, "check", "Enabled", mui::MuCheck::kCheckBox, nullptr, nullptr);
    mui::MuButton::create(row, "button", "Change...", 0, 0, 0);
  }
  return dialog;
}

void BM_LayoutOf500Elements(benchmark::State& state) {
  mui::MuiHeadless toolkit;
  std::unique_ptr<mui::MuDialog> dialog = bigDialog();
  int width = 800;
  for (auto _ : state) {
    // A new width each time, so nothing measured before can be reused.
    width = width == 800 ? 801 : 800;
    dialog->setSize({width, 600});
    dialog->doLayout();
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_LayoutOf500Elements)->Unit(benchmark::kMillisecond);

mui::MuList* listWithColumns(mui::MuDialog* dialog) {
  auto* list = mui::MuList::create(dialog, "list", mui::MuList::kHeaders, nullptr);
  list->addColumn(1, mui::MuList::kTextColumn, "Name", -1);
  list->addColumn(2, mui::MuList::kTextColumn, "Size", -1);
  list->addColumn(3, mui::MuList::kTextColumn, "Modified", -1);
  return list;
}

void fill(mui::MuList* list) {
  for (int i = 0; i < 10000; ++i) {
    std::string name = "file-" + std::to_string(i) + ".txt";
    list->insertRowWithTexts(-1, {name.c_str(), "12 KB", "2026-12-14 15:00"});
  }
}

void BM_ListInsert10000Rows(benchmark::State& state) {
  mui::MuiHeadless toolkit;
  std::unique_ptr<mui::MuDialog> dialog(
      mui::MuDialog::create("lists", "Lists", {800, 600}, 0, nullptr, 0));
  for (auto _ : state) {
    mui::MuList* list = listWithColumns(dialog.get());
    fill(list);
    state.PauseTiming();
    dialog->eraseChild(list);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ListInsert10000Rows)->Unit(benchmark::kMillisecond);

void BM_ListDump10000Rows(benchmark::State& state) {
  mui::MuiHeadless toolkit;
  std::unique_ptr<mui::MuDialog> dialog(
      mui::MuDialog::create("lists", "Lists", {800, 600}, 0, nullptr, 0));
  mui::MuList* list = listWithColumns(dialog.get());
  fill(list);
  for (auto _ : state) {
    plat::DString dump = list->dumpItems();
    benchmark::DoNotOptimize(dump.c_str());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ListDump10000Rows)->Unit(benchmark::kMillisecond);

// The user-interface thread of the round trip: a toolkit, one dialog and the server.
struct UiThread : plat::ThreadRunner {
  std::promise<std::string> ready;
  std::atomic<bool> stop{false};
  void run(plat::Thread*) override {
    io::FdManager loop;
    mui::MuiHeadless toolkit;
    std::unique_ptr<mui::MuDialog> dialog = bigDialog();
    std::unique_ptr<mui::MuiComms> server = mui::MuiComms::start("NbMuiBench", getpid(), 0);
    server->setEnabled(true);
    ready.set_value(server->pipeName());
    while (!stop)
      loop.getMessage(nullptr, 10);
  }
};

void BM_AutomationRoundTrip(benchmark::State& state) {
  os::AppInfo::set("NbMuiBench", "Kandrel", "Kandrel");
  UiThread ui;
  plat::Thread thread("ui", &ui);
  thread.start();
  std::string name = ui.ready.get_future().get();
  {
    os::NamedPipeIo client(name.c_str());
    rdr::InStream& in = *client.getInStream();
    rdr::OutStream& out = *client.getOutStream();
    static const char kCommand[] = "state big.main.row7.edit\n";
    plat::DString line;
    for (auto _ : state) {
      out.writeBytes(kCommand, sizeof kCommand - 1);
      out.flush();
      // The body's lines, then the empty line that ends the reply.
      do
        in.readLine(line, 0);
      while (line.length());
    }
  }
  ui.stop = true;
  thread.join();
}
BENCHMARK(BM_AutomationRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
