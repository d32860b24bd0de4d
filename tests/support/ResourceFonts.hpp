#pragma once
// Registers the bundled fonts (resource folder "Fonts") for a test process, as the application does at
// start-up.
#include "platform/Paths.hpp"

#include <QDir>
#include <QFontDatabase>

namespace morv::test {

inline int registerResourceFonts() {
    static const int count = [] {
        int n = 0;
        const QDir fonts(Paths::resourceFolder() + QStringLiteral("/Fonts"));
        for (const QString& name : fonts.entryList({"*.ttf", "*.otf", "*.TTF", "*.OTF"}, QDir::Files))
            n += QFontDatabase::addApplicationFont(fonts.filePath(name)) >= 0;
        return n;
    }();
    return count;
}

} // namespace morv::test
