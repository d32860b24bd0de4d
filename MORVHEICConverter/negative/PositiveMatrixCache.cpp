/*
 * Keeps one softened matrix per file in a process-wide map, keyed by the cleaned path. Writers
 * prepare key and value before taking the lock, and readers get a copy.
 */
#include "negative/PositiveMatrixCache.hpp"

#include <QDir>

#include <mutex>
#include <unordered_map>

namespace morv::NegativeFramePipeline {
namespace {

struct Cache {
    // Guards entries; it is not recursive, so no function here may call another locking one while
    // holding it.
    std::mutex lock;
    std::unordered_map<QString, std::vector<double>> entries;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

} // namespace

QString positiveMatrixKey(const QUrl& url) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    return QDir::cleanPath(path);
}

std::vector<double> softenedTowardIdentity(const std::vector<double>& matrix) {
    if (matrix.size() != 9) return matrix;
    std::vector<double> out(9);
    for (std::size_t i = 0; i < 9; ++i) {
        // Indices 0, 4 and 8 are the diagonal. A diagonal 1.5 becomes 1.4, and an off-diagonal
        // −0.25 becomes −0.2.
        const double identity = i % 4 == 0 ? 1.0 : 0.0;
        out[i] = identity + 0.8 * (matrix[i] - identity);
    }
    return out;
}

void storePositiveMatrix(const QUrl& url, const std::optional<std::vector<double>>& matrix) {
    if (!matrix) {
        // Runs before this function locks, because the removal takes the same lock itself.
        removePositiveMatrix(url);
        return;
    }
    std::vector<double> value = softenedTowardIdentity(*matrix);
    const QString key = positiveMatrixKey(url);
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    c.entries[key] = std::move(value);
}

void removePositiveMatrix(const QUrl& url) {
    const QString key = positiveMatrixKey(url);
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    c.entries.erase(key);
}

std::optional<std::vector<double>> cachedPositiveMatrix(const QUrl& url, FilmType filmType) {
    if (filmType != FilmType::colorNegative) return std::nullopt;
    const QString key = positiveMatrixKey(url);
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    const auto it = c.entries.find(key);
    if (it == c.entries.end()) return std::nullopt;
    // Copied while the lock is held, so a later store or removal cannot affect the caller.
    return it->second;
}

} // namespace morv::NegativeFramePipeline
