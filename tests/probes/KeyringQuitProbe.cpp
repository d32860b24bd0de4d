// The program's end reduced to what the sign-in's keyring calls need: the single-instance lock, the quit on signals
// and the quit's steps as the program takes them (startup/ProgramQuit), around one call of the app's token store on
// the keychain worker, as the launch's read or the sheet's save makes it:
//   KeyringQuitProbe LOCKFOLDER read|save
// The quit comes by SIGTERM, as a logout's.
#include "account/RefreshTokenStore.hpp"
#include "probes/QuitProbe.hpp"

#include <QCoreApplication>

namespace {

int run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    const bool save = QByteArray(argv[2]) == "save";
    return morv::test::runToTheQuit(app, QString::fromLocal8Bit(argv[1]), [&](auto runTheLoop) {
        const std::shared_ptr<morv::RefreshTokenStore> store = morv::KeychainRefreshTokenStore::shared();
        morv::RefreshTokenStore::call<int>([store, save] {
            if (save) store->saveRefreshToken(QStringLiteral("ref-2"));
            else store->loadRefreshToken();
            return 0;
        });
        runTheLoop();
    });
}

} // namespace

int main(int argc, char** argv) { return morv::test::probeMain(&run, argc, argv); }
