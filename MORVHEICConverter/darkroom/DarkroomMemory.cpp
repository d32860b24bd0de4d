// The memory-pressure pause: a report of tight memory stops the analysis run between frames; the user resumes.
#include "darkroom/DarkroomViewModel.hpp"

#include "platform/LanguageManager.hpp"
#include "platform/MemoryPressureSource.hpp"

namespace morv {

void DarkroomViewModel::installMemoryPressureSource() {
    if (memorySource_) memorySource_->cancel();
    memorySource_ = services_.memorySource;
    if (!memorySource_) return;
    // Queued: the pause runs as its own step on the main thread, never inside the source's poll.
    connect(memorySource_.get(), &MemoryPressureSource::pressure, this, [this] { pauseForMemoryPressure(); },
            Qt::QueuedConnection);
    memorySource_->start();
}

void DarkroomViewModel::pauseForMemoryPressure() {
    if (!isRunning_ && !exportRuns_.exportProgress()) return;
    setMemoryPaused(true);
    if (pipelineTask_) pipelineTask_->cancel();
    pipelineTask_.reset();
    setIsRunning(false);
    setErrorBanner(localized("系统内存吃紧,已暂停处理 —— 关掉一些别的 app 再继续",
                             "Low memory: processing paused. Close some apps, then continue.",
                             "系統記憶體吃緊,已暫停處理 —— 關掉一些其他 app 再繼續",
                             "メモリ不足のため処理を一時停止しました。他のアプリを閉じてから再開してください"));
}

} // namespace morv
