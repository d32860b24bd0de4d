#include "platform/TextRecognizer.hpp"

// Test entry: a private HOME and XDG folders per test process, the offscreen Qt platform, one application
// object: a QApplication for the widget programs, a QGuiApplication for the rest, which link no widget library.
#ifdef MORV_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// Widgets a test let go with deleteLater go when it ends, as the event loop would have deleted them: left
// for a later test, they would outlive the objects they watch.
class DeferredDeletes final : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

} // namespace

int main(int argc, char** argv) {
    // Screenshot runs name the home themselves: folders the pictures show then read the same in every run.
    const QByteArray fixedHome = qgetenv("MORV_TEST_HOME");
    static std::optional<QTemporaryDir> home;
    if (fixedHome.isEmpty()) home.emplace(QDir::tempPath() + QStringLiteral("/morv-test-home-XXXXXX"));
    else QDir().mkpath(QString::fromLocal8Bit(fixedHome));
    const QByteArray root = home ? home->path().toLocal8Bit() : fixedHome;
    setenv("HOME", root.constData(), 1);
    // A death test's child runs this program again and ends in _Exit: it shares this home instead of
    // leaving one of its own behind.
    setenv("MORV_TEST_HOME", root.constData(), 1);
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QByteArray dir = root + "/" + QByteArray(var).toLower();
        QDir().mkpath(QString::fromLocal8Bit(dir));
        setenv(var, dir.constData(), 1);
    }
    const QByteArray runtime = root + "/runtime";
    QDir().mkpath(QString::fromLocal8Bit(runtime));
    QFile::setPermissions(QString::fromLocal8Bit(runtime), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    setenv("XDG_DOWNLOAD_DIR", (root + "/Downloads").constData(), 1);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("MORV_SETTINGS_FILE");
    QStandardPaths::setTestModeEnabled(false);

    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("MORVHEICConverter"));
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeferredDeletes);
    // Every recognition engine a test started ends here, after its readings, before the libraries' statics.
    const morv::TextRecognition recognition;
    const int failed = RUN_ALL_TESTS();
    // A run in which a case skipped and none failed did not show what it was run to show: CTest counts it as
    // skipped (SKIP_RETURN_CODE, support/SuiteTests.cmake), never as passed.
    constexpr int kSkipExitCode = 77;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (failed == 0 && unit.skipped_test_count() > 0) {
        std::printf("%d of %d cases skipped: the run counts as skipped\n", unit.skipped_test_count(), unit.test_to_run_count());
        return kSkipExitCode;
    }
    return failed;
}
