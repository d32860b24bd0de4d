#pragma once
// The camera-to-sRGB ("positive") matrix of each file, as the last negative RAW decode of that file left it.
// The automatic profile of a colour negative reads it; the frame loader writes it. Safe on any thread: every
// read, write and removal is one short step under one lock, never held while decoding.
#include "negative/FilmType.hpp"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace morv::NegativeFramePipeline {

// The cached matrix of the file (row-major, normally nine values), only for colour negatives; nothing for the
// other film types and for files without an entry.
std::optional<std::vector<double>> cachedPositiveMatrix(const QUrl& url, FilmType filmType);

// The cache key of a file: its local path with "." and ".." segments removed, letter case kept.
QString positiveMatrixKey(const QUrl& url);

// Sets the file's entry to `matrix` softened toward the identity (a nine-value matrix keeps 80 % of its
// distance from the identity; any other length is stored as given), or removes it when there is no matrix.
void storePositiveMatrix(const QUrl& url, const std::optional<std::vector<double>>& matrix);
// Removes the file's entry, if any.
void removePositiveMatrix(const QUrl& url);

// `matrix` pulled 20 % toward the identity, element by element (nine values only; others unchanged).
std::vector<double> softenedTowardIdentity(const std::vector<double>& matrix);

} // namespace morv::NegativeFramePipeline
