// Roll matching: the switch, its explanation, the manual-base flags and the shared base derived from the
// finished frames, off the main thread.
#include "darkroom/DarkroomRollMatch.hpp"

#include "darkroom/DarkroomViewModel.hpp"

#include "negative/RawCompanions.hpp"
#include "platform/LanguageManager.hpp"
#include "platform/WorkPools.hpp"


#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <set>
#include <utility>

namespace morv {

DarkroomRollMatch::DarkroomRollMatch(DarkroomViewModel& vm) : vm_(vm) {}

void DarkroomRollMatch::setRollUnified(bool unified) {
    if (vm_.queue().rollUnified == unified) return;
    vm_.modifyQueue([&](NegativeBatchQueue& q) { q.rollUnified = unified; });
    vm_.refreshFinishedThumbnails();
    vm_.preview().refreshPreview();
    vm_.saveSession();
}

QString DarkroomRollMatch::rollUnifyExplanation() const {
    if (vm_.queue().hasRollMatch())
        return localized(
            "整卷共用片基与黑白点,每张只保留自己的微调;欠曝的片子不会被硬拉亮,超出整卷范围的暗部 / 高光按本张放宽,不会被裁成纯黑 / 纯白。",
            "The roll shares one film base and black/white point; each frame keeps its own tweaks, and underexposed frames "
            "aren't forced bright; shadows or highlights beyond the roll's range widen for that frame instead of clipping "
            "to pure black or white.",
            "整卷共用片基與黑白點,每張只保留自己的微調;欠曝的片子不會被硬拉亮,超出整卷範圍的暗部 / 高光按本張放寬,不會被裁成純黑 / 純白。",
            "ロール全体でベースと白黒点を共有し、各コマは個別の微調整だけを保持。露出不足のコマを無理に明るくしません。ロールの範囲を超えるシャドウ/ハイライトはそのコマに合わせて広げ、真っ黒/真っ白に切り捨てません。");
    if (!vm_.queue().rollUnified)
        return localized("每张单独计算片基与黑白点。", "Each frame gets its own film base and black/white point.",
                         "每張單獨計算片基與黑白點。", "各コマごとにベースと白黒点を計算します。");
    if (vm_.queue().mixedDecode)
        return localized(
            "这卷混着相机 RAW 与扫描件,两种解码的片基与黑白点不能互通,现在按每张单独计算。",
            "This roll mixes camera RAW and scans — their film base and black/white points aren't comparable, so each "
            "frame is calculated on its own.",
            "這卷混著相機 RAW 與掃描件,兩種解碼的片基與黑白點不能互通,現在按每張單獨計算。",
            "このロールはカメラ RAW とスキャンが混在しています。現像方式が違うためベースと白黒点を共有できず、各コマを個別に計算しています。");
    const auto done = std::count_if(vm_.queue().items.begin(), vm_.queue().items.end(), [](const NegativeBatchItem& i) {
        return i.isDone();
    });
    if (done >= 3)
        return localized("这卷片子的明暗范围太窄,统计不出整卷基准,现在按每张单独计算。",
                         "This roll's tonal range is too narrow to derive a shared baseline — each frame is calculated on its own.",
                         "這卷片子的明暗範圍太窄,統計不出整卷基準,現在按每張單獨計算。",
                         "このロールは明暗の幅が狭すぎて共通の基準を出せません。各コマを個別に計算しています。");
    return localized("至少要 3 张转好的底片才能统一,现在按每张单独计算。",
                     "Needs at least 3 converted frames to match the roll — each frame is calculated on its own for now.",
                     "至少要 3 張轉好的底片才能統一,現在按每張單獨計算。",
                     "統一には変換済みのコマが 3 枚以上必要です。現在は各コマを個別に計算しています。");
}

void DarkroomRollMatch::syncManualBaseFlags() {
    std::vector<std::pair<QUuid, bool>> changes;
    for (const NegativeBatchItem& item : vm_.queue().items) {
        bool wanted = false;
        if (item.sampledBase) {
            wanted = vm_.baseLedger().manual.count(item.id) > 0;
        } else {
            const auto allowed = vm_.baseLedger().autoAllowed.find(item.id);
            wanted = allowed != vm_.baseLedger().autoAllowed.end() && !allowed->second;
        }
        if (wanted != item.baseIsManual) changes.emplace_back(item.id, wanted);
    }
    if (changes.empty()) return;
    vm_.modifyQueue([&](NegativeBatchQueue& q) {
        for (NegativeBatchItem& item : q.items)
            for (const auto& [id, flag] : changes)
                if (item.id == id) item.baseIsManual = flag;
    });
}

void DarkroomRollMatch::rederiveRoll() {
    syncManualBaseFlags();
    // A camera RAW (or DNG) decodes differently from a scan: their bases cannot be matched.
    std::set<bool> kinds;
    for (const NegativeBatchItem& item : vm_.queue().items) {
        const bool inside = item.sourceIndex >= 0 && item.sourceIndex < vm_.sourceURLs().size();
        kinds.insert(inside && NegativeFramePipeline::isRawOrDng(vm_.sourceURLs()[qsizetype(item.sourceIndex)]));
    }
    NegativeBatchQueue work = vm_.queue();
    work.mixedDecode = kinds.size() >= 2;

    if (rollDerivationTask_) rollDerivationTask_->cancel();
    const std::int64_t generation = ++rollDerivationGeneration_;
    const QPointer<DarkroomRollMatch> self(this);
    std::function<void(NegativeBatchQueue&)> rematch = vm_.operationOverrides().rematchRoll;
    if (!rematch) rematch = [](NegativeBatchQueue& roll) { roll.rematchRoll(); };
    rollDerivationTask_ = DarkroomTask::start([self, generation, work, rematch](DarkroomTask::Handle task) -> QCoro::Task<void> {
        // The analysis reads only its own copy of the roll. (The future is a named object: a temporary inside
        // a co_await expression is not safe with our compiler.)
        QFuture<NegativeBatchQueue> future = runInBackground([work, rematch]() mutable {
            rematch(work);
            return work;
        });
        std::optional<NegativeBatchQueue> derived;
        try {
            NegativeBatchQueue result = co_await future;
            derived = std::move(result);
        } catch (const std::exception& e) {
            qWarning("the roll's shared base could not be derived: %s", e.what());
        } catch (...) {
            qWarning("the roll's shared base could not be derived");
        }
        // However it ended, the derivation lets go of its handle while it is still the roll's: the waits for
        // the base (export runs, auto export) go on only once it is gone.
        if (!self || self->rollDerivationTask_ != task) co_return;
        self->rollDerivationTask_.reset();
        if (derived && !task->isCancelled() && generation == self->rollDerivationGeneration_) {
            self->vm_.modifyQueue([&](NegativeBatchQueue& q) {
                q.mixedDecode = derived->mixedDecode;
                q.roll = derived->roll;
            });
            self->vm_.refreshFinishedThumbnails();
            self->vm_.preview().refreshPreview();
        }
        // An auto export held for this base goes on now that the base is in the queue (or could not be made).
        if (std::exchange(self->autoExportHeld_, false)) self->vm_.exportRuns().autoExportNext();
    });
}

bool DarkroomRollMatch::holdAutoExport() {
    if (!rollDerivationTask_) return false;
    autoExportHeld_ = true;
    return true;
}

void DarkroomRollMatch::stop() {
    if (rollDerivationTask_) rollDerivationTask_->cancel();
    rollDerivationTask_.reset();
    autoExportHeld_ = false;
}

QCoro::Task<void> DarkroomViewModel::rollBaseDerived(QPointer<DarkroomViewModel> vm) {
    // A derivation that supersedes the awaited one is awaited in turn.
    while (vm && vm->rollMatch().rollDerivationTask()) {
        const DarkroomTask::Handle deriving = vm->rollMatch().rollDerivationTask();
        co_await deriving->finished();
        // A derivation that has ended holds no one, whatever handle it left behind.
        if (vm && vm->rollMatch().rollDerivationTask() == deriving) break;
    }
}

} // namespace morv

#include "moc_DarkroomRollMatch.cpp"
