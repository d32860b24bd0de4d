// Our own file chooser over a folder of `count` photos, driven as a user drives it: the folder listed (read on the
// drive's thread, the rows taken on the window's), then Ctrl+A, a Shift-click from the first row to the last, and
// the chosen paths. "list_main_ms" is the window thread's processor time from the open to the last row shown,
// "select_all_main_ms" its time for Ctrl+A and what it repaints, "range_main_ms" for the Shift-click,
// "choose_main_ms" for the chosen paths. Goal: Ctrl+A over 10,000 files under 50 ms of the window's thread (3,000
// under 1 s), each step's cost growing no faster than the list.
#include "DarkroomBenchSupport.hpp"

#include "app/FileChooser.hpp"
#include "platform/FileChooserController.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

using namespace morv;

namespace fileChooserBench {

void BM_ChooserListAndSelectAll(benchmark::State& state) {
    const int count = int(state.range(0));
    QTemporaryDir root;
    for (int i = 0; i < count; ++i) {
        QFile f(QStringLiteral("%1/IMG_%2.jpg").arg(root.path()).arg(i, 5, 10, QLatin1Char('0')));
        if (f.open(QIODevice::WriteOnly)) f.write("x");
    }
    double list = 0, selectAll = 0, range = 0, choose = 0;
    int runs = 0;
    for (auto _ : state) {
        const double opened = bench::threadCpuMs();
        FileChooserDialog dialog({.kind = FileChooserRequest::Kind::files, .multiple = true, .nameFilters = {"Images (*.jpg)"}}, root.path());
        dialog.show();
        auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("chooserList"));
        // Waited for in an event loop, as the window waits: idle, not polling.
        QEventLoop wait;
        QObject::connect(view->model(), &QAbstractItemModel::rowsInserted, &wait, [&] {
            if (view->model()->rowCount() >= count) wait.quit();
        });
        if (view->model()->rowCount() < count) wait.exec();
        QCoreApplication::processEvents();
        const double listed = bench::threadCpuMs();

        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QCoreApplication::processEvents();
        const double allSelected = bench::threadCpuMs();

        QTest::keyClick(view, Qt::Key_Home);
        view->scrollToBottom();
        const QModelIndex last = view->model()->index(count - 1, 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, view->visualRect(last).center());
        QCoreApplication::processEvents();
        const double ranged = bench::threadCpuMs();

        const qsizetype chosen = dialog.chosen().size();
        const double done = bench::threadCpuMs();
        if (chosen != count || view->selectionModel()->selectedIndexes().size() != count) {
            state.SkipWithError("not every file was selected");
            return;
        }
        list += listed - opened;
        selectAll += allSelected - listed;
        range += ranged - allSelected;
        choose += done - ranged;
        ++runs;
    }
    state.counters["list_main_ms"] = list / std::max(runs, 1);
    state.counters["select_all_main_ms"] = selectAll / std::max(runs, 1);
    state.counters["range_main_ms"] = range / std::max(runs, 1);
    state.counters["choose_main_ms"] = choose / std::max(runs, 1);
}
BENCHMARK(BM_ChooserListAndSelectAll)->Arg(1000)->Arg(3000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace fileChooserBench
