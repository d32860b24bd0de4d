#pragma once
// What the darkroom hands the post sheet: a new id for every request, the finished image and its film stock
// label (may be empty).
#include "imageio/DecodedImage.hpp"

#include <QString>
#include <QUuid>

namespace morv {

struct ComposePostPayload {
    QUuid id;
    DecodedImage image;
    QString filmStock;
};

} // namespace morv
