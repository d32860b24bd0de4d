// Our own file chooser over a folder of `count` photos, driven as a user drives it: the folder listed (read on the
// drive's thread, the rows taken on the window's), then Ctrl+A, a Shift-click from the first row to the last, and
// the chosen paths. "list_main_ms" is the window thread's processor time from the open to the last row shown,
// "select_all_main_ms" its time for Ctrl+A and what it repaints, "range_main_ms" for the Shift-click,
// "choose_main_ms" for the chosen paths. Goal: Ctrl+A over 10,000 files under 50 ms of the window's thread (3,000
// under 1 s), each step's cost growing no faster than the list.
// BM_ChooserFolderOfLinks: a folder of `count` symbolic links to photos beside it, typed into the path field, until
// every link has answered: "links_main_ms" the window thread's processor time over it all, "links_busiest_ms" its
// longest stretch between two turns of its event loop. Goal: 20,000 links within 50 ms of the window's thread.
// BM_ChooserFolderOfLinksOntoAnotherDrive: the same, the photos on another drive (/dev/shm where that is a mount of
// its own), so that the links are asked of that drive after the folder is listed and merged in as they answer.
#include "DarkroomBenchSupport.hpp"

#include "app/FileChooser.hpp"
#include "platform/FileChooserController.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>
#include <glib.h>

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

// The window thread's busy stretches, each from a turn of its event loop to the next, where it looks for events
// again: watched at the loop's poll, without a timer of its own, which would add its own wakes to what is measured.
// Qt's event loop on the window's thread is GLib's default context.
class BusyStretches {
public:
    BusyStretches() : context_(g_main_context_default()), before_(g_main_context_get_poll_func(context_)) {
        woke_ = bench::threadCpuMs();
        busiest_ = 0;
        g_main_context_set_poll_func(context_, &BusyStretches::poll);
    }
    ~BusyStretches() { g_main_context_set_poll_func(context_, before_); }
    BusyStretches(const BusyStretches&) = delete;
    BusyStretches& operator=(const BusyStretches&) = delete;
    double busiestMs() const { return std::max(busiest_, bench::threadCpuMs() - woke_); }

private:
    static gint poll(GPollFD* fds, guint count, gint timeout) {
        busiest_ = std::max(busiest_, bench::threadCpuMs() - woke_);
        const gint ready = g_poll(fds, count, timeout);
        woke_ = bench::threadCpuMs();
        return ready;
    }
    GMainContext* context_;
    GPollFunc before_;
    static inline double woke_ = 0, busiest_ = 0;
};

// Waits in an event loop, as the window waits, until `done`, looked at whenever the model tells its view something.
void waitFor(const FileChooserController& c, const std::function<bool()>& done) {
    QEventLoop wait;
    const auto look = [&] {
        if (done()) wait.quit();
    };
    const QList<QMetaObject::Connection> told{
        QObject::connect(&c, &FileChooserController::changed, &wait, look),
        QObject::connect(&c, &QAbstractItemModel::rowsInserted, &wait, look),
        QObject::connect(&c, &QAbstractItemModel::rowsRemoved, &wait, look),
        QObject::connect(&c, &QAbstractItemModel::dataChanged, &wait, look),
        QObject::connect(&c, &QAbstractItemModel::layoutChanged, &wait, look),
    };
    if (!done()) wait.exec();
}

void chooserFolderOfLinks(benchmark::State& state, const QString& photosRoot) {
    const int count = int(state.range(0));
    QTemporaryDir root, photosDir(photosRoot + QStringLiteral("/chooser-bench-XXXXXX"));
    if (!root.isValid() || !photosDir.isValid()) {
        state.SkipWithError("no room for the photos");
        return;
    }
    QDir(root.path()).mkdir(QStringLiteral("links"));
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        QFile f(photosDir.path() + u'/' + name);
        if (f.open(QIODevice::WriteOnly)) f.write("x");
        QFile::link(f.fileName(), root.path() + QStringLiteral("/links/") + name);
    }
    const auto settled = [count](const FileChooserController& c) {
        return c.listing() == FileChooserController::Listing::ready && c.rowCount() == count &&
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
        const FileChooserController& c = dialog.controller();
        waitFor(c, [&] { return c.listing() == FileChooserController::Listing::ready; });
        QCoreApplication::processEvents();
        BusyStretches watch;
        const double typed = bench::threadCpuMs();
        path->setText(root.path() + QStringLiteral("/links"));
        path->setModified(true);
        QTest::keyClick(path, Qt::Key_Return);
        waitFor(c, [&] { return settled(c); });
        QCoreApplication::processEvents();
        total += bench::threadCpuMs() - typed;
        busiest = std::max(busiest, watch.busiestMs());
        ++runs;
    }
    state.counters["links_main_ms"] = total / std::max(runs, 1);
    state.counters["links_busiest_ms"] = busiest;
}

void BM_ChooserFolderOfLinks(benchmark::State& state) { chooserFolderOfLinks(state, QDir::tempPath()); }
BENCHMARK(BM_ChooserFolderOfLinks)->Arg(3000)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChooserFolderOfLinksOntoAnotherDrive(benchmark::State& state) {
    const QString other = QStringLiteral("/dev/shm");
    if (!isMountRoot(other) || driveOf(QDir::tempPath()) == other || !isReadableAt(other)) {
        state.SkipWithError("no drive apart from the temporary folder's here (/dev/shm)");
        return;
    }
    chooserFolderOfLinks(state, other);
}
BENCHMARK(BM_ChooserFolderOfLinksOntoAnotherDrive)->Arg(3000)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace fileChooserBench
