#pragma once
// Registers the bundled fonts (resource folder "Fonts") for a test process, as the application does at
// start-up.
#include "platform/FontRegistry.hpp"
#include "platform/Paths.hpp"

namespace morv::test {

inline int registerResourceFonts() {
    static const int count = int(FontRegistry::registerFonts(Paths::resourceFolder()).size());
    return count;
}

} // namespace morv::test
