// Likely dust: the one-frame check and its review (adopt, ignore, dismiss, step), and the check of every
// analysed frame of the roll. Results carry the suspect generation and are checked against the frame, the
// film type and the source file before they are recorded.
#include "darkroom/DarkroomDustRules.hpp"
#include "darkroom/DarkroomToolCanvas.hpp"
#include "darkroom/DarkroomToolServices.hpp"

#include <algorithm>

namespace morv {

namespace {

// Keeps a list of likely dust spots per frame and lets the user go through it. Two coroutines, one
// for the selected frame and one for the roll, run the detector and pass its candidates to
// recordSuspects, which drops the known ones and stores the rest through setSuspects, where
// suspectDust_ is replaced and the selection follows. Each start raises suspectGeneration_; a
// coroutine holding another number stops without recording. Adopting takes a spot off the list at
// once and puts it back if the dust job is dropped. Spots are found in lists by equality.
int indexOf(const std::vector<NegativeDustMark>& list, const NegativeDustMark& spot) {
    const auto it = std::find(list.begin(), list.end(), spot);
    return it == list.end() ? -1 : int(it - list.begin());
}

} // namespace

void DarkroomTools::setSelectedSuspect(std::optional<NegativeDustMark> spot) {
    publishField(this, selectedSuspect_, std::move(spot), &DarkroomTools::selectedSuspectChanged);
}

// Gives the marks as stored, not as placed on the canvas; toView serves only to leave out those
// that can't be seen at the present geometry.
std::vector<NegativeDustMark> DarkroomTools::selectedFrameSuspects() const {
    const auto item = vm_.selectedItem();
    if (!item) return {};
    const auto it = suspectDust_.constFind(item->id);
    if (it == suspectDust_.constEnd() || it->empty()) return {};
    const auto c = toolCanvas(*item);
    // Without a canvas visibility can't be judged, so the whole list is given.
    // suspectMarksForDrawing gives none in that case, having no view to place them in.
    if (!c || c->width < 1 || c->height < 1) return *it;
    std::vector<NegativeDustMark> visible;
    for (const auto& spot : *it) {
        const auto view = DarkroomDustRules::toView(spot, c->canvas.view, c->width, c->height);
        if (view && DarkroomDustRules::isVisible(*view)) visible.push_back(spot);
    }
    return visible;
}

// selectedSuspect_ may name a spot that has since left the list or the view, so it is trusted only
// while still visible; otherwise the first visible spot stands in.
std::optional<NegativeDustMark> DarkroomTools::currentSuspect() const {
    const auto visible = selectedFrameSuspects();
    if (visible.empty()) return std::nullopt;
    if (selectedSuspect_ && indexOf(visible, *selectedSuspect_) >= 0) return selectedSuspect_;
    return visible.front();
}

// Either kind of check blocks both, so the two never start side by side. Positive film is refused
// here and again by the detector.
bool DarkroomTools::suspectDustCheckAvailable() const {
    return dustEditingActive() && vm_.filmType() != FilmType::positive && !suspectBusy_ && !suspectRoll_;
}

// Unlike selectedFrameSuspects, this returns marks already converted to view coordinates, and only
// while dust is being edited.
std::vector<NegativeDustMark> DarkroomTools::suspectMarksForDrawing() const {
    if (!dustEditingActive()) return {};
    const auto item = vm_.selectedItem();
    if (!item) return {};
    const auto it = suspectDust_.constFind(item->id);
    if (it == suspectDust_.constEnd() || it->empty()) return {};
    const auto c = toolCanvas(*item);
    if (!c || c->width < 1 || c->height < 1) return {};
    std::vector<NegativeDustMark> out;
    for (const auto& view : DarkroomDustRules::toView(*it, c->canvas.view, c->width, c->height).marks)
        if (DarkroomDustRules::isVisible(view)) out.push_back(view);
    return out;
}

// Replaces one frame's list. An empty list removes the entry, so a frame without suspects has no
// key. The change is worked out on a copy and signalled only if the map really differs.
void DarkroomTools::setSuspects(std::vector<NegativeDustMark> spots, const QUuid& frame,
                                    const std::optional<NegativeDustMark>& preferring) {
    DarkroomMarkMap map = suspectDust_;
    if (spots.empty()) map.remove(frame);
    else map.insert(frame, spots);
    if (!(map == suspectDust_)) {
        suspectDust_ = std::move(map);
        emit suspectDustChanged();
    }
    // The selection belongs to the frame on show; a result for another frame, as in the roll
    // check, must not move it.
    if (vm_.selectedID() != frame) return;
    // Looked up in the full list, not the visible one; currentSuspect falls back to a visible spot
    // if this one is out of view.
    if (preferring && indexOf(spots, *preferring) >= 0) {
        setSelectedSuspect(preferring);
        return;
    }
    // Reads suspectDust_, so it has to come after the new map is in place.
    const auto visible = selectedFrameSuspects();
    setSelectedSuspect(visible.empty() ? std::nullopt : std::optional<NegativeDustMark>(visible.front()));
}

// Replaces the frame's suspects with the candidates that neither its dust marks nor its ignored
// spots cover, and returns how many were listed. The dust is read from the queue now, so marks
// added during the search count too.
int DarkroomTools::recordSuspects(const std::vector<NegativeDustMark>& candidates, const QUuid& frame, int width,
                                      int height, const NegativeViewGeometry& geometry) {
    std::vector<NegativeDustMark> known;
    if (const NegativeBatchItem* item = vm_.queue().find(frame)) known = item->adjustments.dust;
    if (const auto it = suspectIgnored_.constFind(frame); it != suspectIgnored_.constEnd())
        known.insert(known.end(), it->begin(), it->end());
    std::vector<NegativeDustMark> listed = DarkroomDustRules::suspectsNotCovered(candidates, known, width, height, geometry);
    // Count and first spot are taken before the list is moved away.
    const int count = int(listed.size());
    const std::optional<NegativeDustMark> first = listed.empty() ? std::nullopt : std::optional(listed.front());
    setSuspects(std::move(listed), frame, first);
    return count;
}

void DarkroomTools::findSuspectDust(double sensitivity) {
    if (!suspectDustCheckAvailable() || !vm_.selectedID()) return;
    // Held rather than kept as a plain id, so the frame can still be found if the roll is rebuilt
    // during the check.
    const DarkroomHeldFrame frame = vm_.holdFrame(*vm_.selectedID());
    publishField(this, suspectBusy_, true, &DarkroomTools::suspectBusyChanged);
    setDustNote(std::nullopt);
    const FilmType filmType = vm_.filmType();
    const std::int64_t generation = ++suspectGeneration_;
    // The dust job running now, if there is one; the check waits for it before reading the frame's
    // marks.
    const DarkroomTask::Handle dust = dustTask_;
    const QPointer<DarkroomTools> self(this);
    suspectTask_ = DarkroomTask::start([=](DarkroomTask::Handle task) -> QCoro::Task<void> {
        co_await runSuspectCheck(self, task, dust, generation, frame, filmType, sensitivity);
    });
}

// Waits for the dust job, searches the selected frame's canvas, then checks that the result still
// applies before recording it. self can vanish at each co_await, so it is tested after each.
QCoro::Task<void> DarkroomTools::runSuspectCheck(QPointer<DarkroomTools> self, DarkroomTask::Handle task,
                                                     DarkroomTask::Handle dust, std::int64_t generation,
                                                     DarkroomHeldFrame held, FilmType filmType, double sensitivity) {
    // The item is read only after this wait, so the marks given to the detector include what that
    // job stored.
    if (dust) co_await dust->finished();
    if (!self || self->suspectGeneration_ != generation) co_return;
    // The frame by its held id, which follows it through a rebuild of the roll; absent once it has left the roll.
    const auto item = self->vm_.selectedItem();
    // The canvas is that of the selected frame, so the check can't go on once another frame is
    // selected.
    const auto c = item && item->id == *held ? self->toolCanvas(*item) : std::nullopt;
    if (!c || c->width < 1 || c->height < 1) {
        // The failure is told only if the frame is still selected; after a change of selection the
        // check ends without a note.
        if (*held && self->vm_.selectedID() == *held) self->setDustNote(DarkroomDustRules::suspectCheckFailedText());
        if (self->suspectGeneration_ == generation) publishField(self.data(), self->suspectBusy_, false, &DarkroomTools::suspectBusyChanged);
        co_return;
    }
    // Path, geometry and size are kept from before the search: the candidates were found on this
    // canvas and must be compared on it, even if the view changes meanwhile.
    const QString path = self->sourcePath(*item);
    const NegativeViewGeometry geometry = c->canvas.view;
    const int W = c->width, H = c->height;
    std::vector<NegativeDustMark> ignored;
    if (const auto it = self->suspectIgnored_.constFind(item->id); it != self->suspectIgnored_.constEnd()) ignored = *it;
    const auto detect = self->toolServices().detectSuspects;
    const DarkroomSuspectSearch result =
        co_await detect(c->canvas, item->adjustments.dust, ignored, filmType, sensitivity, DarkroomWorkPriority::userInitiated);
    if (!self) co_return;
    const auto endBusy = [&] { publishField(self.data(), self->suspectBusy_, false, &DarkroomTools::suspectBusyChanged); };
    // A cancelled check clears the busy flag only while its generation is current; an outdated one
    // leaves the flag alone. Neither writes a note.
    if (task->isCancelled() || self->suspectGeneration_ != generation) {
        if (self->suspectGeneration_ == generation) endBusy();
        co_return;
    }
    // The detector reports failure as a stored exception. It is rethrown here only to tell
    // positive film, which has its own text, from any other failure.
    if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
        bool slide = false;
        try {
            std::rethrow_exception(*error);
        } catch (const NegativeFramePipeline::SuspectDustError& e) {
            slide = e.errorCase == NegativeFramePipeline::SuspectDustError::Case::positiveFilm;
        } catch (...) {
        }
        self->setDustNote(slide ? DarkroomDustRules::suspectSlideText() : DarkroomDustRules::suspectCheckFailedText());
        endBusy();
        co_return;
    }
    const auto& outcome = std::get<NegativeFramePipeline::SuspectDustOutcome>(result);
    // Looked up again, as the frame may have left the roll or been rebuilt during the search.
    const NegativeBatchItem* now = *held ? self->vm_.queue().find(**held) : nullptr;
    // The result counts only if the film type, the frame and its file are those the search began
    // with. After a switch of film type, for example, nothing is recorded and the note says that
    // things changed.
    const bool counts = self->vm_.filmType() == filmType && now && self->sourcePath(*now) == path;
    const QUuid frame = now ? now->id : item->id;
    if (counts) {
        // Noted even when nothing was found, so a checked frame without suspects differs from one
        // never checked.
        self->suspectRanIDs_.insert(frame);
        const int listed = self->recordSuspects(outcome.candidates, frame, W, H, geometry);
        if (self->vm_.selectedID() == frame)
            self->setDustNote(DarkroomDustRules::suspectResultText(outcome.found, outcome.truncated, listed));
    } else if (self->vm_.selectedID() == frame) {
        self->setDustNote(DarkroomDustRules::suspectChangedText());
    }
    endBusy();
}

// Only asks for the stop. The coroutine notices after its current search returns and then clears
// its own busy flag or progress.
void DarkroomTools::stopSuspectCheck() {
    if (suspectTask_) suspectTask_->cancel();
}

void DarkroomTools::stepSuspect(int by) {
    const auto visible = selectedFrameSuspects();
    if (visible.empty()) {
        setSelectedSuspect(std::nullopt);
        return;
    }
    // visible isn't empty, so currentSuspect has a value and it lies in this list: the index is
    // never -1.
    const int i = indexOf(visible, *currentSuspect());
    setSelectedSuspect(visible[std::size_t(DarkroomDustRules::steppedIndex(i, by, int(visible.size())))]);
}

namespace {
// The spot to review once `spot` has left the visible list.
std::optional<NegativeDustMark> nextAfter(const std::vector<NegativeDustMark>& visible, const NegativeDustMark& spot) {
    // The index refers to the visible list as it stands, with the spot still in it; a spot that
    // isn't there has no successor.
    const int i = indexOf(visible, spot);
    if (i < 0) return std::nullopt;
    const auto next = DarkroomDustRules::nextIndexAfterRemoving(i, int(visible.size()));
    return next ? std::optional(visible[std::size_t(*next)]) : std::nullopt;
}

// The spot under review taken off its frame's list: where it stood, the rest, and the spot to review next.
struct Reviewed {
    QUuid frame;
    NegativeDustMark spot;
    // Position in the frame's full list, not in the visible one; restoreSuspect uses it to put the
    // spot back.
    int index = -1;
    std::vector<NegativeDustMark> rest;
    std::optional<NegativeDustMark> next;
};
// Works on copies and changes nothing itself; the caller passes rest and next to setSuspects. With
// the list a, b, c, where a is out of view and b is under review, index is 1, rest is a, c, and
// next is chosen from b, c.
std::optional<Reviewed> takeCurrent(const std::optional<QUuid>& selected, const std::optional<NegativeDustMark>& current,
                                    const DarkroomMarkMap& lists, const std::vector<NegativeDustMark>& visible) {
    if (!selected || !current) return std::nullopt;
    const auto list = lists.constFind(*selected);
    if (list == lists.constEnd()) return std::nullopt;
    const int k = indexOf(*list, *current);
    if (k < 0) return std::nullopt;
    Reviewed r{*selected, *current, k, *list, nextAfter(visible, *current)};
    r.rest.erase(r.rest.begin() + k);
    return r;
}
} // namespace

// The spot leaves the list before the dust job starts, so the review moves on at once. Once the
// job has stored the mark, the suspects it covers are dropped as well; if the job is dropped, the
// spot returns.
void DarkroomTools::adoptSuspect() {
    if (!dustEditingActive() || !vm_.preview().previewIsDustCanvas()) return;
    auto taken = takeCurrent(vm_.selectedID(), currentSuspect(), suspectDust_, selectedFrameSuspects());
    if (!taken) return;
    const auto item = vm_.selectedItem();
    const auto c = item ? toolCanvas(*item) : std::nullopt;
    if (!c || c->width < 1 || c->height < 1) return;
    // Tested before the list is changed, so at the limit the spot stays under review.
    if (item->adjustments.dust.size() >= std::size_t(DarkroomDustRules::kMarkLimit)) {
        setDustNote(DarkroomDustRules::dustMarkLimitText());
        return;
    }
    const QUuid frame = taken->frame;
    const NegativeDustMark x = taken->spot;
    const int k = taken->index;
    setSuspects(std::move(taken->rest), frame, taken->next);

    DustJob job;
    job.frame = vm_.holdFrame(frame);
    job.canvas = c->canvas;
    // Only the shape is taken over from the suspect, its points and radius; the origin is set to
    // automatic.
    job.mark = NegativeDustMark{x.points, x.radius, std::nullopt, NegativeDustMark::Origin::automatic};
    job.width = c->width;
    job.height = c->height;
    job.sourcePath = sourcePath(*item);
    const NegativeViewGeometry geometry = c->canvas.view;
    const int W = c->width, H = c->height;
    job.onStored = [W, H, geometry](DarkroomTools& vm, const QUuid& frame, const NegativeDustMark&) {
        vm.dropCoveredSuspects(frame, W, H, geometry);
    };
    const NegativeDustMark spot = job.mark, preferring = x;
    // Remembered so that a dropped job can't put its spot into a list that a later check has made.
    const std::int64_t generation = suspectGeneration_;
    job.onDropped = [spot, k, preferring, generation](DarkroomTools& vm, const std::optional<QUuid>& frame) {
        if (frame) vm.restoreSuspect(spot, k, *frame, preferring, generation);
    };
    startDustJob(std::move(job));
}

void DarkroomTools::restoreSuspect(const NegativeDustMark& spot, int index, const QUuid& frame,
                                       const NegativeDustMark& preferring, std::int64_t generation) {
    // A check started since then has its own findings, and the old position means nothing in them.
    if (suspectGeneration_ != generation) return;
    std::vector<NegativeDustMark> list = suspectDust_.value(frame);
    if (indexOf(list, spot) >= 0) return;
    // The list may have shrunk meanwhile: index 4 in a list of 2 inserts at the end. A frame whose
    // entry was removed starts from an empty list.
    list.insert(list.begin() + std::min<std::ptrdiff_t>(index, std::ptrdiff_t(list.size())), spot);
    setSuspects(std::move(list), frame, preferring);
}

void DarkroomTools::ignoreSuspect() {
    auto taken = takeCurrent(vm_.selectedID(), currentSuspect(), suspectDust_, selectedFrameSuspects());
    if (!taken) return;
    // Remembered per frame: later checks hand these spots to the detector, and recordSuspects
    // leaves out candidates they cover.
    suspectIgnored_[taken->frame].push_back(taken->spot);
    setSuspects(std::move(taken->rest), taken->frame, taken->next);
}

void DarkroomTools::ignoreAllSuspects() {
    if (!vm_.selectedID()) return;
    const auto it = suspectDust_.constFind(*vm_.selectedID());
    if (it == suspectDust_.constEnd() || it->empty()) return;
    // Clears the list without adding to suspectIgnored_, so a later check may list the same spots
    // again.
    setSuspects({}, *vm_.selectedID(), std::nullopt);
    setDustNote(std::nullopt);
}

// --- The whole roll ---

void DarkroomTools::findSuspectDustInRoll(double sensitivity) {
    if (!suspectDustCheckAvailable()) return;
    std::vector<DarkroomHeldFrame> frames;
    // Only analysed frames are taken, as they stand at the start; frames added or finished later
    // are not part of this run.
    for (const auto& item : vm_.queue().items)
        if (item.isDone()) frames.push_back(vm_.holdFrame(item.id));
    if (frames.empty()) return;
    const FilmType filmType = vm_.filmType();
    // Setting the progress also makes suspectDustCheckAvailable false until the run clears it.
    publishField(this, suspectRoll_, std::optional(SuspectDustRollProgress{0, int(frames.size())}), &DarkroomTools::suspectRollChanged);
    setDustNote(std::nullopt);
    const std::int64_t generation = ++suspectGeneration_;
    const QPointer<DarkroomTools> self(this);
    suspectTask_ = DarkroomTask::start([=](DarkroomTask::Handle task) -> QCoro::Task<void> {
        co_await runRollCheck(self, task, frames, generation, filmType, sensitivity);
    });
}

// Goes through the frames one at a time. In a run that isn't cancelled, each frame ends up in
// exactly one of checked, failed and changed, so the three add up to n.
QCoro::Task<void> DarkroomTools::runRollCheck(QPointer<DarkroomTools> self, DarkroomTask::Handle task,
                                                  std::vector<DarkroomHeldFrame> frames, std::int64_t generation,
                                                  FilmType filmType, double sensitivity) {
    const int n = int(frames.size());
    std::int64_t checked = 0, spots = 0, failed = 0, changed = 0;
    bool cancelled = false;
    for (int i = 0; i < n; ++i) {
        if (task->isCancelled()) {
            cancelled = true;
            break;
        }
        if (!self || self->suspectGeneration_ != generation) co_return;
        if (self->vm_.filmType() != filmType) {
            // The rest can't be searched under the old film type and is counted in one go: with n
            // = 10 and i = 4, six frames are added to changed.
            changed += n - i;
            break;
        }
        // Each frame by its held id, which follows it through a rebuild of the roll.
        const DarkroomHeldFrame& held = frames[std::size_t(i)];
        const NegativeBatchItem* found = *held ? self->vm_.queue().find(**held) : nullptr;
        if (!found || found->state.kind != NegativeBatchItem::State::Kind::done || self->sourcePath(*found).isEmpty()) {
            ++changed;
        } else {
            // A copy, because found points into the queue, which may be replaced during the awaits
            // below.
            const NegativeBatchItem item = *found;
            const QString path = self->sourcePath(item);
            std::vector<NegativeDustMark> ignored;
            if (const auto it = self->suspectIgnored_.constFind(item.id); it != self->suspectIgnored_.constEnd()) ignored = *it;
            // Copied as well, since self may be gone by the time detectSuspects is called after
            // the load.
            const auto services = self->toolServices();
            const DarkroomLoadedSource loaded = co_await services.loadSource(path, filmType, DarkroomWorkPriority::utility);
            std::optional<DarkroomSuspectSearch> result;
            NegativeDust::Canvas canvas;
            // A source that didn't load leaves result empty, which counts as failed below.
            if (const auto* source = std::get_if<Image>(&loaded)) {
                // Built from the frame's own geometry and crop, as it needn't be the one on show;
                // toolCanvas serves the single check only.
                canvas =
                    NegativeDust::frameCanvas(*source, item.geometry(), item.frameCrop, item.adjustments.keepFilmEdge);
                result = co_await services.detectSuspects(canvas, item.adjustments.dust, ignored, filmType, sensitivity,
                                                          DarkroomWorkPriority::utility);
            }
            if (!self || self->suspectGeneration_ != generation) co_return;
            if (task->isCancelled()) {
                cancelled = true;
                break;
            }
            const auto* outcome = result ? std::get_if<NegativeFramePipeline::SuspectDustOutcome>(&*result) : nullptr;
            if (!outcome) {
                ++failed;
            } else {
                // Same test as in the single check, made after the awaits: what was found for a
                // former film type or file counts as changed.
                const NegativeBatchItem* now = *held ? self->vm_.queue().find(**held) : nullptr;
                if (self->vm_.filmType() == filmType && now && self->sourcePath(*now) == path) {
                    self->suspectRanIDs_.insert(now->id);
                    // Adds the spots actually listed, not all the detector returned.
                    spots += self->recordSuspects(outcome->candidates, now->id, canvas.image.pixelWidth(),
                                                  canvas.image.pixelHeight(), canvas.view);
                    ++checked;
                } else {
                    ++changed;
                }
            }
        }
        // Counts the frame as handled whatever came of it: after the first of 12 it shows 1 of 12.
        publishField(self.data(), self->suspectRoll_, std::optional(SuspectDustRollProgress{i + 1, n}), &DarkroomTools::suspectRollChanged);
    }
    if (!self || self->suspectGeneration_ != generation) co_return;
    // Reached after a cancel too: the progress is cleared and the summary tells what was done up
    // to then.
    publishField(self.data(), self->suspectRoll_, std::optional<SuspectDustRollProgress>(), &DarkroomTools::suspectRollChanged);
    self->setDustNote(DarkroomDustRules::rollSuspectSummaryText(checked, spots, failed, changed, cancelled));
}

} // namespace morv
