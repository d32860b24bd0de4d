#pragma once
// A private home for starts of the real program: its settings (watching `watch`, writing HEIC at the original size
// into `out`), data, config, cache and runtime folders, and the environment that points a start at them.
#include "platform/SecurityScopedBookmark.hpp"
#include "platform/UserDefaults.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>

namespace morv::test {

struct WatchingHome {
    QTemporaryDir root;
    QString watch = root.filePath("watch"), out = root.filePath("out"), settings = root.filePath("defaults.conf");

    WatchingHome() {
        for (const QString& folder : {watch, out, root.filePath("data"), root.filePath("config"), root.filePath("cache")})
            QDir().mkpath(folder);
        QDir().mkpath(root.filePath("runtime"));
        QFile::setPermissions(root.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        watchAt(watch);
        UserDefaults defaults(settings);
        defaults.setString("watchFolderMode", "convert");
        defaults.setData("morv.export.outputBookmark", *SecurityScopedBookmark::create(out));
        defaults.setString("morv.export.format", "heic");
        defaults.setString("morv.export.sizeMode", "original");
    }

    // The folder the next start watches.
    void watchAt(const QString& folder) const {
        UserDefaults(settings).setData("watchFolderBookmark", *SecurityScopedBookmark::create(folder));
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", root.path());
        env.insert("XDG_DATA_HOME", root.filePath("data"));
        env.insert("XDG_CONFIG_HOME", root.filePath("config"));
        env.insert("XDG_CACHE_HOME", root.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
        env.insert("MORV_SETTINGS_FILE", settings);
        return env;
    }

    // Starts `program` here without a screen, as a session starts it whatever started us (nohup): the quit's
    // signals at their defaults.
    void startOffscreen(QProcess& app, const QString& program, const QStringList& arguments = {}) const {
        QProcessEnvironment env = environment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.setChildProcessModifier([] {
            for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
        });
        app.start(program, arguments);
    }

    // Whatever is in the output folder: the photos' outputs and any temporaries.
    QStringList leftInOut() const { return QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System); }
};

} // namespace morv::test
