// Our own file chooser over a folder of `count` photos, driven as a user drives it: the folder listed (read on the
// drive's thread, the rows taken on the window's), then Ctrl+A, a Shift-click from the first row to the last, and
// the chosen paths. "list_main_ms" is the window thread's processor time from the open to the last row shown,
// "select_all_main_ms" its time for Ctrl+A and what it repaints, "range_main_ms" for the Shift-click,
// "choose_main_ms" for the chosen paths. Goal: Ctrl+A over 10,000 files under 50 ms of the window's thread (3,000
// under 1 s), each step's cost growing no faster than the list.
// BM_ChooserFolderOfLinks: a folder of `count` symbolic links to photos beside it, typed into the path field, until
// every link has answered: "links_main_ms" the window thread's processor time over it all, "links_busiest_ms" its
// longest stretch without a turn of the event loop. Goal: 20,000 links within 50 ms of the window's thread.
#include "DarkroomBenchSupport.hpp"

#include "app/FileChooser.hpp"
#include "platform/FileChooserController.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>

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

void BM_ChooserFolderOfLinks(benchmark::State& state) {
    const int count = int(state.range(0));
    QTemporaryDir root;
    QDir(root.path()).mkdir(QStringLiteral("photos"));
    QDir(root.path()).mkdir(QStringLiteral("links"));
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        QFile f(root.path() + QStringLiteral("/photos/") + name);
        if (f.open(QIODevice::WriteOnly)) f.write("x");
        QFile::link(f.fileName(), root.path() + QStringLiteral("/links/") + name);
    }
    const auto settled = [](const FileChooserController& c) {
        return c.listing() == FileChooserController::Listing::ready &&
               std::none_of(c.entries().begin(), c.entries().end(), [](const FileChooserController::Entry& e) {
                   return e.state != FileChooserController::Entry::State::ready;
               });
    };
    double total = 0, busiest = 0;
    int runs = 0;
    for (auto _ : state) {
        FileChooserDialog dialog({.kind = FileChooserRequest::Kind::files, .multiple = true, .nameFilters = {"Images (*.jpg)"}}, root.path());
        dialog.show();
        auto* path = dialog.findChild<QLineEdit*>(QStringLiteral("chooserPath"));
        // Waited for in an event loop, as the window waits: idle between looks, not polling.
        const auto waitFor = [](const std::function<bool()>& done) {
            QEventLoop wait;
            QTimer look;
            QObject::connect(&look, &QTimer::timeout, &wait, [&] {
                if (done()) wait.quit();
            });
            look.start(5);
            if (!done()) wait.exec();
        };
        waitFor([&] { return dialog.controller().listing() == FileChooserController::Listing::ready; });
        QCoreApplication::processEvents();
        bench::MainThreadWatch watch;
        const double typed = bench::threadCpuMs();
        path->setText(root.path() + QStringLiteral("/links"));
        path->setModified(true);
        QTest::keyClick(path, Qt::Key_Return);
        waitFor([&] { return settled(dialog.controller()) && dialog.controller().rowCount() == count; });
        QCoreApplication::processEvents();
        total += bench::threadCpuMs() - typed;
        busiest = std::max(busiest, watch.busiestMs());
        ++runs;
    }
    state.counters["links_main_ms"] = total / std::max(runs, 1);
    state.counters["links_busiest_ms"] = busiest;
}
BENCHMARK(BM_ChooserFolderOfLinks)->Arg(3000)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace fileChooserBench
