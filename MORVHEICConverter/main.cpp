#include "app/MORVHEICConverterApp.hpp"
#include "app/startup/RawDecoderHooks.hpp"
#include "ui/darkroom/DarkroomMenu.hpp"
#include "ui/main/ContentView.hpp"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    morv::MORVHEICConverterApp app({
        .installRawDecoderHooks = &morv::installRawDecoderHooks,
        .flushSampleQueue = {},
        .makeContent = [] { return new morv::ContentView; },
        .makeSettings = [] { return new morv::SettingsPlaceholderView; },
        .installCommands = [](QMainWindow* w) { morv::DarkroomCommands::install(w); },
    });
    return app.run();
}
