// The import: dropped, chosen and watched files and folders become new sources at the end of the roll.
#include "darkroom/DarkroomViewModel.hpp"

#include "darkroom/DarkroomExportService.hpp"
#include "negative/RawCompanions.hpp"
#include "platform/FileFilters.hpp"
#include "platform/FolderListing.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/SecurityScopedBookmark.hpp"
#include "writer/HEICConverter.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace morv {
namespace {

const QString kJoin = QStringLiteral(" · ");

void collectInto(const QString& folder, QStringList& out) {
    // By the names' bytes: a name that isn't UTF-8 is the file of that name, never the one spelt with U+FFFD.
    struct Entry {
        QByteArray name;
        bool folder;
    };
    std::vector<Entry> entries;
    listFolder(folder, kMaxFolderEntries, [&](const char* name, int folderFd) {
        // No hidden entries, and nothing below a hidden folder.
        if (name[0] == '.') return true;
        struct stat st {};
        if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
        // A linked folder is not entered (no loops); a link to a file counts as the file, a dangling one is skipped.
        if (S_ISDIR(st.st_mode)) entries.push_back({name, true});
        else if ((S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && ::fstatat(folderFd, name, &st, 0) == 0 && S_ISREG(st.st_mode))))
            entries.push_back({name, false});
        return true;
    });
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& entry : entries) {
        const QString path = pathInFolder(folder, decodePath(entry.name));
        if (entry.folder) collectInto(path, out);
        else if (DarkroomViewModel::isImportable(path)) out.append(path);
    }
}

} // namespace

bool DarkroomViewModel::isImportable(const QString& path) {
    return HEICConverter::supportedExtensions().contains(suffixOf(path).toLower()) ||
           NegativeFramePipeline::isRaw(path);
}

QStringList DarkroomViewModel::importNameFilters() {
    QStringList extensions = (HEICConverter::supportedExtensions() + NegativeFramePipeline::rawExtensions()).values();
    extensions.sort();
    return {FileFilters::images(extensions), FileFilters::allFiles()};
}

QStringList DarkroomViewModel::collectImageFiles(const QString& folder) {
    QStringList out;
    if (isFolderAt(folder)) collectInto(absolutePathOf(folder), out);
    return out;
}

void DarkroomViewModel::sortByPath(QStringList& paths) {
    // UTF-8 bytes order as code points do; the composed form makes equivalent spellings equal.
    std::vector<std::pair<QByteArray, QString>> keyed;
    keyed.reserve(std::size_t(paths.size()));
    for (const QString& p : paths) keyed.emplace_back(p.normalized(QString::NormalizationForm_C).toUtf8(), p);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (qsizetype i = 0; i < paths.size(); ++i) paths[i] = std::move(keyed[std::size_t(i)].second);
}

std::optional<QString> DarkroomDrives::ImportSkips::summary() const {
    QStringList parts;
    const auto part = [&](int count, const char* zh, const char* en, const char* zhHant, const char* ja) {
        if (count <= 0) return;
        const QString n = QString::number(count);
        parts.append(localized(n + QString::fromUtf8(zh), n + QString::fromUtf8(en), n + QString::fromUtf8(zhHant),
                               n + QString::fromUtf8(ja)));
    };
    part(sameNameAsRaw, " 张与同名 RAW / DNG 是同一帧,已只留 RAW",
         " file(s) share a name with a RAW / DNG of the same frame; kept the RAW only",
         " 張與同名 RAW / DNG 是同一幀,已只留 RAW", " 枚は同名の RAW / DNG と同じコマのため RAW のみ残しました");
    part(unsupportedFormat, " 个文件格式不支持(可用 JPEG / HEIC / PNG / TIFF / DNG / 相机 RAW)",
         " file(s) in an unsupported format (use JPEG / HEIC / PNG / TIFF / DNG / camera RAW)",
         " 個檔案格式不支援(可用 JPEG / HEIC / PNG / TIFF / DNG / 相機 RAW)",
         " 件は非対応の形式です(JPEG / HEIC / PNG / TIFF / DNG / カメラ RAW が使えます)");
    part(emptyFolders, " 个文件夹里没有可用的底片(JPEG / HEIC / PNG / TIFF / DNG / 相机 RAW)",
         " folder(s) contain no usable scans (JPEG / HEIC / PNG / TIFF / DNG / camera RAW)",
         " 個資料夾裡沒有可用的底片(JPEG / HEIC / PNG / TIFF / DNG / 相機 RAW)",
         " 件のフォルダに使えるスキャンがありません(JPEG / HEIC / PNG / TIFF / DNG / カメラ RAW)");
    part(inaccessible, " 个文件没有读取权限,请用「打开」重新选", " file(s) couldn't be accessed; choose them again with Open",
         " 個檔案沒有讀取權限,請用「打開」重新選", " 件にアクセスできませんでした。「開く」から選び直してください");
    part(alreadyOnTable, " 张已在光桌上", " file(s) already on the light table", " 張已在光桌上",
         " 枚はすでにライトテーブルにあります");
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(kJoin);
}

void DarkroomViewModel::applyImportSummary(const DarkroomDrives::ImportSkips& skips, const std::optional<QString>& previousBanner) {
    const std::optional<QString> summary = skips.summary();
    if (!summary) return;
    if (!errorBanner_) setErrorBanner(summary);
    else if (!previousBanner) setErrorBanner(*errorBanner_ + kJoin + *summary);
    else if (*errorBanner_ == *previousBanner) setErrorBanner(summary);
    else setErrorBanner(*errorBanner_ + kJoin + *summary);
}

DarkroomDrives::ImportFindings DarkroomDrives::examineImport(const QStringList& urls) {
    ImportFindings found;
    ImportSkips& skips = found.skips;
    QStringList collected;
    for (const QString& given : urls) {
        QString url = absolutePathOf(given);
        if (!SecurityScopedBookmark::startAccessing(url)) {
            const std::optional<QByteArray> bookmark = SecurityScopedBookmark::create(url);
            const auto resolved = bookmark ? SecurityScopedBookmark::resolve(*bookmark) : std::nullopt;
            if (!resolved || !SecurityScopedBookmark::startAccessing(resolved->path)) {
                ++skips.inaccessible;
                continue;
            }
            url = resolved->path;
        }
        if (isFolderAt(url)) {
            const QStringList files = DarkroomViewModel::collectImageFiles(url);
            if (files.isEmpty()) ++skips.emptyFolders;
            collected += files;
        } else if (DarkroomViewModel::isImportable(url)) {
            collected.append(url);
        } else {
            ++skips.unsupportedFormat;
        }
    }
    found.files = NegativeFramePipeline::dropRawCompanions(collected, {});
    skips.sameNameAsRaw = int(collected.size() - found.files.size());
    // The roll's own files were learned as they came in: their drives, which may not answer, aren't asked again.
    found.keys = canonicalPaths(found.files);
    return found;
}

void DarkroomViewModel::importURLs(const QStringList& urls, std::shared_ptr<const DarkroomExportPlan> plan) {
    // The saved roll comes first: an import now would drop it, and its save would write over the file.
    if (sessionRead_) drives_.importOffThread(urls, std::move(plan));
    else applyImport(DarkroomDrives::examineImport(urls), plan);
}

void DarkroomViewModel::applyImport(DarkroomDrives::ImportFindings findings, const std::shared_ptr<const DarkroomExportPlan>& plan) {
    drives_.learnSourceKeys(findings.keys);
    DarkroomDrives::ImportSkips skips = findings.skips;
    // Against the roll as it is now: imports from other drives may have joined since this one was examined.
    const QStringList grouped = NegativeFramePipeline::dropRawCompanions(findings.files, sourceURLs_);
    skips.sameNameAsRaw += int(findings.files.size() - grouped.size());

    // One frame per file: a file already on the table, or given twice (on its own and inside its folder, or
    // through a link), is counted as already on the table.
    QSet<QString> known;
    for (const QString& source : sourceURLs_) known.insert(sourceKey(source));
    // A frame that failed is analysed again when its file is given again (a watched file finished after it
    // was taken half written).
    QHash<QString, QUuid> failedFrames;
    for (const NegativeBatchItem& item : queue_.items)
        if (item.state.kind == NegativeBatchItem::State::Kind::failed && item.sourceIndex >= 0 &&
            item.sourceIndex < sourceURLs_.size())
            failedFrames.insert(sourceKey(sourceURLs_[qsizetype(item.sourceIndex)]), item.id);
    QStringList fresh;
    QList<QUuid> retaken;
    for (const QString& file : grouped) {
        const QString key = sourceKey(file);
        if (!known.contains(key)) {
            known.insert(key);
            fresh.append(file);
        } else if (const auto failed = failedFrames.constFind(key); failed != failedFrames.cend()) {
            retaken.append(failed.value());
            if (plan) exportRuns_.planAutoExport(key, plan);
            failedFrames.erase(failed);
        }
    }
    skips.alreadyOnTable = int(grouped.size() - fresh.size() - retaken.size());
    sortByPath(fresh);
    if (!retaken.isEmpty()) {
        modifyQueue([&](NegativeBatchQueue& q) {
            for (const QUuid& id : retaken) q.retry(id);
        });
        if (fresh.isEmpty()) startProcessing();
    }

    const std::optional<QString> previousBanner = errorBanner_;
    if (!fresh.isEmpty()) {
        sourceURLs_ += fresh;
        if (plan)
            for (const QString& file : fresh) exportRuns_.planAutoExport(sourceKey(file), plan);
        rebuildQueue();
        preview_.refreshPreview();
        startProcessing();
        // What the light table shows is what the next start shows, whenever the quit comes.
        saveSession();
    }
    applyImportSummary(skips, previousBanner);
}

} // namespace morv
