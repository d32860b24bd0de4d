#include "converter/AddedPhotoCheck.hpp"

#include "converter/CardReturn.hpp"
#include "converter/ConversionQueue.hpp"
#include "writer/HEICConverter.hpp"
#include "platform/FileDigest.hpp"
#include "platform/FileSystemIdentity.hpp"

#include <cerrno>

namespace morv {

void requireTheAddedFile(const PhotoIdentity& identity, const QString& path) {
    const auto unread = [](int error) { return HEICConverter::ConversionError::cannotCreateSource(error != 0 ? error : EIO); };
    errno = 0;
    const auto now = fileStampAt(path);
    if (!now) throw unread(errno);
    // Listed without being seen (its drive didn't answer the add): nothing tells it from another.
    if (identity.stamp.size < 0) return;
    switch (whatIsAtItsPlace(identity, *now, [&] { return fileSystemIdentity(path); })) {
    case AtItsPlace::itsPhoto: return;
    case AtItsPlace::anotherFile: throw OtherFileAtItsPath();
    case AtItsPlace::askItsContent: break;
    }
    // The print of its first blocks, with its size and drive: a camera's photos differ there, and a photo on a card
    // is not read whole twice (here, then by its conversion).
    if (identity.head.known()) {
        errno = 0;
        const HeadPrint head = headPrintOf(path);
        if (!head.known()) throw unread(errno);
        if (!holdsThatHead(identity, head)) throw OtherFileAtItsPath();
        return;
    }
    // No print taken (its drive failed the add's read): its size and times are all that tell it.
    if (identity.digest.isEmpty()) {
        if (now->sameContent(identity.stamp)) return;
        throw OtherFileAtItsPath();
    }
    errno = 0;
    const QString digest = fileContentDigest(path);
    if (digest.isEmpty()) throw unread(errno);
    if (!holdsThatPhoto(identity, digest)) throw OtherFileAtItsPath();
}

} // namespace morv
