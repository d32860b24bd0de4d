// The roll kept on disk between runs: the sidecar of one frame, the session's save and restore, and the
// export's mark of a frame that was not edited meanwhile.
#include "darkroom/DarkroomViewModel.hpp"

#include "darkroom/DarkroomErrorText.hpp"
#include "negative/RawCompanions.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/PathCodec.hpp"
#include "platform/Paths.hpp"
#include "platform/WorkPools.hpp"
#include "roll/DarkroomSession.hpp"

#include <QFileInfo>
#include <QFutureWatcher>

#include <chrono>
#include <utility>

namespace morv {
namespace {

// Writes the roll as one DarkroomSession and builds the queue back from it at the next start.
// saveSession turns each queue item into a frame and hands the lot to sessionStore_.
// restoreSession reads on the calling thread and restoreSessionInBackground on a worker; both end
// in applyRestoredSession, which sets the film type first, then the stock, the exif and the queue,
// and starts processing last. A non-null sessionRead_ means a background read is running and keeps
// a second one from starting. Messages share one error banner, so later lines are added to it
// rather than put over it.
constexpr std::int64_t kCurrentDecode = 2;

// Whole seconds only: a clock reading of 10:00:00.900 is kept as 10:00:00.
Timestamp timestampOf(const QDateTime& time) {
    return Timestamp(std::chrono::seconds(time.toSecsSinceEpoch()));
}

// A name that matches neither of the two below is taken as colour negative, so an unrecognised
// value still restores.
FilmType filmTypeFromRaw(const std::string& raw) {
    if (raw == "blackAndWhite") return FilmType::blackAndWhite;
    if (raw == "positive") return FilmType::positive;
    return FilmType::colorNegative;
}

bool isRawLike(const QString& path) { return NegativeFramePipeline::isRawOrDng(path); }

// The explicit version wins. Without one, a true flatRawDecode counts as 1 and a false or absent
// flag as 0, both below kCurrentDecode, so such a RAW frame is reported as changed on restore.
std::int64_t decodeVersion(const DarkroomSession::Frame& frame) {
    if (frame.rawDecodeVersion) return *frame.rawDecodeVersion;
    return frame.flatRawDecode.value_or(false) ? 1 : 0;
}

// The first three names joined by ", ", then "…" when there are more.
QString namesList(const std::vector<std::string>& names) {
    QStringList first;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) first.append(QString::fromStdString(names[i]));
    return first.join(QStringLiteral(", ")) + (names.size() > 3 ? QStringLiteral("…") : QString());
}

// The count covers all the missing files, while the names may have been shortened by namesList: 5
// files show as "5" with three names.
QString missingFilesText(std::size_t count, const QString& names) {
    const QString n = QString::number(count);
    return localized("有 " + n + " 张找不到了(" + names + ")—— 文件可能被移走或删除",
                     n + " file(s) missing (" + names + ") — moved or deleted?",
                     "有 " + n + " 張找不到了(" + names + ")—— 檔案可能被移走或刪除",
                     n + " 枚が見つかりません(" + names + ")。移動または削除された可能性があります");
}

// Entries without a path are skipped, so positions here no longer match session.frames; use
// restored.urls where a frame must be paired with its file.
QStringList restoredURLs(const DarkroomSessionStore::Restored& restored) {
    QStringList urls;
    for (const std::optional<QString>& url : restored.urls)
        if (url) urls.append(*url);
    return urls;
}

} // namespace

// Film type, stock and exif belong to the roll and are the same in each frame's sidecar; geometry,
// base and adjustments come from the item. The base's origin is not on the item: the ledger
// decides it by id, told whether there is a base at all.
NegativeSidecar DarkroomViewModel::sidecar(const NegativeBatchItem& item) const {
    NegativeSidecar::Contents contents;
    contents.filmType = filmType_;
    contents.geometry = item.geometry();
    contents.sampledBase = item.sampledBase;
    contents.baseOrigin = baseLedger_.decision(item.id, item.sampledBase.has_value());
    contents.adjustments = item.adjustments;
    contents.filmStock = {filmStock_.id, filmStock_.displayName};
    contents.exif = exif_;
    contents.createdAt = timestampOf(services_.clock->now());
    return NegativeSidecar::make(contents);
}

void DarkroomViewModel::saveSession() {
    // What this save finds takes the place of what the last one said, whether it was still shown or not.
    const auto sayInTheBanner = [this](std::optional<QString> line) {
        std::optional<QString> banner = errorBanner_;
        // Only the line the last save added is taken out, so text put in the banner by others
        // stays.
        if (sessionSaveLine_) banner = bannerWithoutLine(banner, *sessionSaveLine_);
        if (line) banner = bannerWithLine(banner, *line);
        // Moved from only after the banner has been built with it; the next save needs it to find
        // its own line again.
        sessionSaveLine_ = std::move(line);
        setErrorBanner(banner);
    };
    // An empty roll removes the stored session instead of writing one without frames, and still
    // counts as saved.
    if (queue_.items.empty()) {
        sessionStore_.clear();
        sayInTheBanner(std::nullopt);
        emit sessionSaved();
        return;
    }
    DarkroomSession session;
    session.filmTypeRaw = std::string(rawValue(filmType_));
    session.filmStockID = filmStock_.id;
    session.filmStockName = filmStock_.displayName;
    session.savedAt = timestampOf(services_.clock->now());
    session.rollUnified = queue_.rollUnified;
    // Written only when true; restore reads an absent value as false. In the same way a default
    // exif is left out, and restore then leaves exif_ as it is.
    if (filmStockOrigin_ == FilmStockOrigin::edgePrint) session.filmStockFromEdgePrint = true;
    if (exif_ != NegativeSidecar::ExifDTO{}) session.exif = exif_;
    QStringList files;
    // An item whose sourceIndex falls outside sourceURLs_ has no file to name; both loops skip it
    // by the same test.
    for (const NegativeBatchItem& item : queue_.items)
        if (item.sourceIndex >= 0 && item.sourceIndex < sourceURLs_.size()) files.append(sourceURLs_[qsizetype(item.sourceIndex)]);
    drives_.askWhichFilesAreGone(files);
    std::vector<std::string> unrecorded;
    for (const NegativeBatchItem& item : queue_.items) {
        if (item.sourceIndex < 0 || item.sourceIndex >= sourceURLs_.size()) continue;
        const QString path = absolutePathOf(sourceURLs_[qsizetype(item.sourceIndex)]);
        // With no slash in the path lastIndexOf gives -1, so mid(0) keeps the whole string.
        const QString name = path.mid(path.lastIndexOf(u'/') + 1);
        // The store's bookmark: the absolute path, usable while the file is there. A file whose drive doesn't
        // answer is not known gone: it is kept.
        if (drives_.isGone(sourceURLs_[qsizetype(item.sourceIndex)])) {
            unrecorded.push_back(withRawBytesAs(name).toStdString());
            continue;
        }
        DarkroomSession::Frame frame;
        // By its bytes: a name that isn't text is that file at the next start, not the one its text spells.
        frame.bookmark = encodePath(path);
        frame.displayName = withRawBytesAs(name).toStdString();
        frame.sidecar = sidecar(item);
        frame.exported = item.exported;
        // Stored only for frames with the crop switched off; absence means on when the session is
        // read back.
        if (frameCropOff_.contains(item.id)) frame.autoFrameCrop = false;
        // Set on each frame, RAW or not, since restore looks at the version only for RAW files.
        // decodeVersion reads the number first, so this flag decides nothing while the number is
        // there. Raising kCurrentDecode makes the RAW frames saved here count as changed.
        frame.flatRawDecode = true;
        frame.rawDecodeVersion = kCurrentDecode;
        frame.extraAdjustments = DarkroomSession::ExtraAdjustments::of(item.adjustments);
        session.frames.push_back(std::move(frame));
    }

    // A failed write ends here without sessionSaved, and the frames left out are not named: the
    // failure line is the one that matters then.
    if (const std::optional<DarkroomSessionStore::SaveFailure> failure = sessionStore_.save(session)) {
        Q_UNUSED(failure);
        sayInTheBanner(localized(
            "这卷的进度没能保存(磁盘已满、文件夹不见了或不可写)—— 退出前请先导出",
            "Couldn't save this roll's progress (disk full, folder gone or read-only) — export before quitting",
            "這捲的進度沒能儲存(磁碟已滿、資料夾不見了或不可寫)—— 結束前請先匯出",
            "このロールの進行状況を保存できませんでした(ディスクがいっぱい、フォルダがない、または書き込み不可)。終了する前に書き出してください"));
        return;
    }
    std::optional<QString> unrecordedLine;
    // The save itself succeeded; this tells which frames it had to leave out.
    if (!unrecorded.empty()) {
        const QString names = namesList(unrecorded);
        const QString n = QString::number(unrecorded.size());
        unrecordedLine = localized(
            "有 " + n + " 张的文件找不到,没能记进会话(" + names + "),下次打开时不会恢复",
            n + " frame(s) couldn't be recorded in the session (" + names + ") — their files are gone and they won't come back next time",
            "有 " + n + " 張的檔案找不到,沒能記進會話(" + names + "),下次開啟時不會恢復",
            n + " 枚のファイルが見つからずセッションに記録できませんでした(" + names + ")。次回は復元されません");
    }
    // With nothing left out this passes nullopt, which also takes away the failure line of an
    // earlier save.
    sayInTheBanner(std::move(unrecordedLine));
    emit sessionSaved();
}

void DarkroomViewModel::restoreSession() {
    // A roll already in the queue is never replaced by the stored one, and a background read under
    // way will deliver its own result.
    if (!queue_.items.empty() || sessionRead_) return;
    const std::optional<DarkroomSessionStore::Restored> restored = sessionStore_.restore();
    if (restored) drives_.learnSourceKeys(DarkroomDrives::canonicalPaths(restoredURLs(*restored)));
    applyRestoredSession(restored);
}

void DarkroomViewModel::restoreSessionInBackground() {
    if (!queue_.items.empty() || sessionRead_) return;
    // No file, nothing to wait for: a drop right after the window opens is taken at once.
    if (!QFileInfo::exists(sessionStore_.url())) return;
    // A large roll takes seconds to decode. The worker reads through a copy of the store, which comes back
    // with what it found out (failure, missing files); this thread only applies the result.
    struct Read {
        DarkroomSessionStore store;
        std::optional<DarkroomSessionStore::Restored> restored;
        QHash<QString, QString> keys{};
    };
    // Owned by the view model, so the watcher and its connection go away with it. The result is a
    // shared pointer, so fetching it copies no session.
    auto* watcher = new QFutureWatcher<std::shared_ptr<Read>>(this);
    sessionRead_ = watcher;
    // Connected before setFuture below; otherwise a read that ends quickly could finish before
    // anyone listens.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const std::shared_ptr<Read> read = watcher->result();
        // Deleted later because this runs inside the watcher's own signal.
        watcher->deleteLater();
        sessionRead_ = nullptr;
        // Put back before applying: applyRestoredSession asks sessionStore_ for the failure, the
        // path it was set aside to and the missing names, which only the worker's copy knows.
        sessionStore_ = std::move(read->store);
        drives_.learnSourceKeys(read->keys);
        // Checked again, since the roll may have been filled during the read; the restored one is
        // then dropped, but held imports and the end signal still follow.
        if (queue_.items.empty()) applyRestoredSession(read->restored);
        drives_.askHeldImports();
        emit sessionRestoreEnded();
    });
    // The lambda owns its copy of the store, so the worker never touches the member. Canonical
    // paths are worked out there too, keeping that file access off this thread.
    watcher->setFuture(runInBackground([store = sessionStore_]() mutable {
        auto read = std::make_shared<Read>(Read{store, std::nullopt});
        read->restored = read->store.restore();
        if (read->restored) read->keys = DarkroomDrives::canonicalPaths(restoredURLs(*read->restored));
        return read;
    }));
}

// Without a result the store tells why: no failure means there was no session and nothing is said.
// With one, the roll is rebuilt from the frames whose files were found, under new ids.
void DarkroomViewModel::applyRestoredSession(const std::optional<DarkroomSessionStore::Restored>& restored) {
    if (!restored) {
        const std::optional<DarkroomSessionStore::RestoreFailure> failure = sessionStore_.restoreFailure();
        if (!failure) return;  // no session file
        switch (*failure) {
        case DarkroomSessionStore::RestoreFailure::newerVersion:
            setErrorBanner(localized("上次的一卷是用更新版本保存的,当前版本无法恢复,请更新 app",
                                     "Your last roll was saved by a newer version and can't be restored here — please update the app",
                                     "上次的一捲是用更新版本儲存的,目前版本無法恢復,請更新 app",
                                     "前回のロールは新しいバージョンで保存されたため、このバージョンでは復元できません。アプリを更新してください"));
            break;
        case DarkroomSessionStore::RestoreFailure::unreadable:
            setErrorBanner(localized("上次的一卷没能恢复(会话文件读不了),需要重新导入",
                                     "Couldn't restore your last roll (session file unreadable) — please re-import",
                                     "上次的一捲沒能恢復(會話檔案讀不了),需要重新匯入",
                                     "前回のロールを復元できませんでした(セッションファイルを読めません)。再度読み込んでください"));
            break;
        }
        // Added as a further line, so the reason set above stays readable.
        if (const std::optional<QString>& aside = sessionStore_.setAsidePath())
            setErrorBanner(bannerWithLine(errorBanner_, localized("会话文件已移到 %1", "The session file was moved to %1",
                                                              "會話檔案已移到 %1", "セッションファイルを %1 に移しました")
                                                        .arg(*aside)));
        return;
    }
    const DarkroomSession& session = restored->session;
    // Set first: the stock's compatibility test and the new queue both read filmType_.
    filmType_ = filmTypeFromRaw(session.filmTypeRaw);
    emit filmTypeChanged();
    FilmStock stock = session.filmStockID == "unknown" ? FilmStock::unknown()
                                                       : FilmStock{session.filmStockID, session.filmStockName};
    // A stock that doesn't fit the film type becomes unknown. The origin below is therefore chosen
    // by stock.id, not by the id in the session, and ends up as none.
    if (!FilmStock::isCompatible(stock.id, filmType_)) stock = FilmStock::unknown();
    setFilmStock(stock);
    if (stock.id == "unknown") {
        setFilmStockOrigin(FilmStockOrigin::none);
    } else if (session.filmStockFromEdgePrint.value_or(false)) {
        setFilmStockOrigin(FilmStockOrigin::edgePrint);
        edgePrint_.setEdgeAutoFillRestored(true);
    } else {
        setFilmStockOrigin(FilmStockOrigin::manual);
    }
    if (session.exif) setExif(*session.exif);

    // The frame pointer refers into the restored session, which outlives this list.
    struct Kept {
        QString url;
        const DarkroomSession::Frame* frame;
        bool redetect;
    };
    std::vector<Kept> kept;
    int decodeChanged = 0;
    for (std::size_t i = 0; i < session.frames.size(); ++i) {
        // urls and frames run in parallel: entry i is the file of frame i, empty when it wasn't
        // found.
        if (!restored->urls[i]) continue;
        const DarkroomSession::Frame& frame = session.frames[i];
        bool redetect = false;
        // A RAW frame with only flatRawDecode set has version 1, below 2, so it is counted. Its
        // base is detected anew only if it held three values, because they were measured on the
        // former decode. A frame without a base is counted but not marked.
        if (isRawLike(*restored->urls[i]) && decodeVersion(frame) < kCurrentDecode) {
            ++decodeChanged;
            redetect = frame.sidecar.sampledBase && frame.sidecar.sampledBase->size() == 3;
        }
        kept.push_back({*restored->urls[i], &frame, redetect});
    }
    if (!sessionStore_.staleNames().empty())
        setErrorBanner(missingFilesText(sessionStore_.staleNames().size(), namesList(sessionStore_.staleNames())));
    // Film type, stock and exif stay restored even when no file is left; the queue is not touched.
    if (kept.empty()) {
        if (edgePrint_.edgeAutoFillRestored()) edgePrint_.updateEdgePrintSummary();
        return;
    }

    QStringList urls;
    for (const Kept& k : kept) urls.append(k.url);
    sourceURLs_ = urls;
    NegativeBatchQueue queue(std::int64_t(kept.size()), filmType_, kFrameLimit);
    // Bounded by the queue's own items, not by kept, as the queue is built with kFrameLimit.
    for (std::size_t i = 0; i < queue.items.size(); ++i) {
        NegativeBatchItem& item = queue.items[i];
        // Ids are not stored in the session, so whatever is keyed by id, the base ledger and
        // frameCropOff_, has to be filled again in this loop.
        item.id = services_.random->makeID();
        const Kept& k = kept[i];
        const NegativeSidecar& sidecar = k.frame->sidecar;
        item.adjustments = k.frame->makeAdjustments();
        item.sampledBase = k.redetect ? std::nullopt : sidecar.sampledBaseVector();
        item.flipVertical = sidecar.flipVertical;
        // Stands when the sidecar has no orientation or one that isn't recognised.
        item.orientation = NegativeOrientation::upright;
        if (sidecar.orientation)
            if (const auto o = fromRawValue<NegativeOrientation>(*sidecar.orientation)) item.orientation = *o;
        item.mirrorHorizontal = sidecar.mirrorHorizontal.value_or(false);
        // The "Exported before" mark comes back with the frame; otherwise the next save would forget it.
        item.exported = k.frame->exported;
        if (k.redetect) {
            baseLedger_.manual.erase(item.id);
            baseLedger_.autoAllowed.erase(item.id);
        } else {
            // A base without a recognised origin is treated as picked by hand.
            NegativeSidecar::BaseOrigin origin = NegativeSidecar::BaseOrigin::manual;
            if (sidecar.baseOrigin)
                if (const auto o = fromRawValue<NegativeSidecar::BaseOrigin>(*sidecar.baseOrigin)) origin = *o;
            baseLedger_.record(origin, item.id);
        }
        if (!k.frame->autoFrameCrop.value_or(true)) frameCropOff_.insert(item.id);
    }
    if (decodeChanged > 0) {
        const QString n = QString::number(decodeChanged);
        setErrorBanner(bannerWithLine(errorBanner_, localized(
            "有 " + n + " 张 RAW 的解码方式更新了,颜色和影调会和上次不同,请复查;带片基的已按新解码重新识别,手吸过的请再吸一次",
            n + " RAW frame(s) now use an updated decode and will look different from last time — please review; film bases were re-detected, re-sample any you picked by hand",
            "有 " + n + " 張 RAW 的解碼方式更新了,顏色和影調會和上次不同,請複查;帶片基的已依新解碼重新識別,手動吸過的請再吸一次",
            n + " 枚の RAW の現像方法が更新され、色と階調が前回と変わります。確認してください。ベース色は再検出したので、手動で取った場合はもう一度取ってください")));
    }
    // Set on the local queue, so setQueue hands over a finished one; selecting and processing need
    // it in place and come after.
    queue.rollUnified = session.rollUnified.value_or(false);
    setQueue(std::move(queue));
    select(queue_.items.empty() ? std::nullopt : std::optional<QUuid>(queue_.items.front().id));
    startProcessing();
}

// The frame is found by its file, not its id, and must still have the edits it was exported with.
// The first frame with that file settles it: if it was edited meanwhile, nothing is marked.
void DarkroomViewModel::markExportedIfUnchanged(const QString& sourceURL, const NegativeBatchItem& snapshot) {
    const QString wanted = sourceKey(sourceURL);
    for (const NegativeBatchItem& item : queue_.items) {
        if (item.sourceIndex < 0 || item.sourceIndex >= sourceURLs_.size()) continue;
        if (sourceKey(sourceURLs_[qsizetype(item.sourceIndex)]) != wanted) continue;
        if (item.hasSameEdits(snapshot)) {
            // Copied because modifyQueue may change the items this reference points into; for the
            // same reason the loop is left right after.
            const QUuid id = item.id;
            modifyQueue([&](NegativeBatchQueue& q) { q.markExported(id); });
            // Kept as each frame is placed: a quit during the run (which ends no run) loses none of the marks.
            saveSession();
        }
        return;
    }
}

} // namespace morv
