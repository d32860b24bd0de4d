#pragma once
// The file-type choices of an open panel, named in the interface language.
#include <QString>
#include <QStringList>

namespace morv::FileFilters {

// "Images (*.jpg *.png *.JPG *.PNG)": each extension (given without the dot, in lower case) as written and in
// capitals, in the order given.
QString images(const QStringList& extensions);
// "All files (*)".
QString allFiles();

} // namespace morv::FileFilters
