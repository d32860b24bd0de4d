#pragma once
// Showing the output folder ("Show in Files" of the converter and of the darkroom's export settings): the folder is
// made where it is missing, as a file manager can't open what isn't there, but never where its drive is out: the
// folder at a drive's mount point is a bare folder on the disk below then, and one made there hides the drive's
// files once it is back, or keeps it from mounting.
#include "writer/OutputSettings.hpp"

#include <QString>

namespace morv {

struct OutputFolderReveal {
    QString folder;      // the output folder
    bool ready = false;  // there (made, if it was missing): to be opened
    QString why;         // not ready: why, in the interface language, where more than "couldn't be opened" is known

    // Asks the folder's drive, and may wait for it: off the main thread. Makes the folder, with its parents, unless
    // the drive it was chosen on is out (isMountedAt: another drive at its place is not it).
    static OutputFolderReveal of(const OutputMode& mode);
};

} // namespace morv
