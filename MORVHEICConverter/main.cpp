#include "app/MORVHEICConverterApp.hpp"
#include "darkroom/DarkroomCommands.hpp"
#include "ui/main/ContentView.hpp"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qapp(argc, argv);
    morv::MORVHEICConverterApp app({
        .installRawDecoderHooks = {},
        .flushSampleQueue = {},
        .makeContent = [] { return new morv::ContentView; },
        .makeSettings = [] { return new morv::SettingsPlaceholderView; },
        .installCommands = [](QMainWindow* w) { morv::DarkroomCommands::install(w); },
    });
    return app.run();
}
