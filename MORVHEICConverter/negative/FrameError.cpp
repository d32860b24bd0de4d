/*
 * Turns an error case into a message for the user, in the language that localized picks from the
 * four texts. The numbers first_ and second_ carry the details, and their meaning depends on the
 * case. Each branch returns directly, so a new case needs its own branch with all four texts.
 */
#include "negative/FrameError.hpp"

#include "platform/LanguageManager.hpp"

namespace morv::NegativeFramePipeline {

QString FrameError::errorDescription() const {
    switch (case_) {
    case Case::unreadable:
        return localized("无法读取这张图", "Can't read this image", "無法讀取這張圖", "この画像を読み込めません");
    case Case::tooLarge:
        // first_ is a pixel count here, shown in millions: 150000000 reads as 150. Every
        // translation has to keep the %1 marker for the number to appear.
        return localized("图太大(约 %1MP),超出处理上限", "Image too large (about %1MP)",
                         "圖太大(約 %1MP),超出處理上限", "画像が大きすぎます(約 %1MP)")
            .arg(first_ / 1000000);
    case Case::dustFailed:
        // Here first_ is the number of dust marks that were not applied.
        return localized("有 %1 处去尘没能生效,请重试", "%1 dust marks couldn't be applied, please retry",
                         "有 %1 處去塵沒能生效,請重試", "%1 か所のゴミ取りを適用できませんでした。再試行してください")
            .arg(first_);
    case Case::hdrGainBitmapFailed:
        // QString::arg fills the lowest-numbered marker left, so first_ goes to %1 and then
        // second_ to %2; swapping the two calls would swap the sides of the gain map in the
        // message.
        return localized("HDR 渲染失败(%1×%2 的增益图没能生成,多半是内存不够)—— 试试把输出长边调小",
                         "HDR render failed (couldn't build the %1×%2 gain map, likely out of memory) — try a smaller long edge",
                         "HDR 算圖失敗(%1×%2 的增益圖沒能產生,多半是記憶體不夠)—— 試試把輸出長邊調小",
                         "HDR レンダリング失敗(%1×%2 のゲインマップを作れません。メモリ不足の可能性)—— 出力の長辺を小さくしてください")
            .arg(first_)
            .arg(second_);
    case Case::scopeDenied:
        return localized("没有读取这个文件的权限", "No permission to read this file", "沒有讀取這個檔案的權限",
                         "このファイルを読む権限がありません");
    case Case::renderFailed:
        return localized("渲染失败", "Rendering failed", "算圖失敗", "レンダリングに失敗しました");
    case Case::deepRenderFailed:
        return localized("16 位渲染失败(内存不足)—— 换 JPEG 导出,或在设置里限制输出长边",
                         "16-bit render failed (out of memory) — export as JPEG, or cap the long edge in settings",
                         "16 位算圖失敗(記憶體不足)—— 改用 JPEG 匯出,或在設定裡限制輸出長邊",
                         "16bitレンダリングに失敗(メモリ不足)—— JPEGで書き出すか、設定で長辺を制限してください");
    case Case::positiveRawUnsupported:
        return localized("这台相机的 RAW 暂不支持反转片修复模式(系统还不认这个机型),请改用负片模式,或先转成 TIFF / DNG",
                         "Slide restore doesn't support this camera's RAW yet (the RAW decoder doesn't recognize the model) — use negative mode, or convert to TIFF / DNG first",
                         "這台相機的 RAW 暫不支援反轉片修復模式(系統還不認這個機型),請改用負片模式,或先轉成 TIFF / DNG",
                         "このカメラの RAW はまだリバーサル補正モードに対応していません(RAW デコーダが機種を認識しません)。ネガモードを使うか、先に TIFF / DNG に変換してください");
    case Case::hdrKernelUnavailable:
        // Kept apart from hdrGainEmpty below: here the kernel could not be built at all, there it
        // ran without giving an image. The advice is the same, but the wording lets a user's
        // report tell them apart.
        return localized("HDR 渲染失败(增益内核在这台电脑上编译不过)—— 请关掉 HDR 导出,并把情况告诉我们",
                         "HDR render failed (the gain kernel didn't compile on this computer) — export with HDR off and let us know",
                         "HDR 算圖失敗(增益核心在這台電腦上編譯不過)—— 請關掉 HDR 匯出,並把情況告訴我們",
                         "HDR レンダリング失敗(このコンピュータでゲインカーネルをコンパイルできません)—— HDR をオフにして書き出し、お知らせください");
    case Case::outOfMemory:
        return localized("渲染时内存不足 —— 关掉其他程序,或把输出长边调小",
                         "Memory ran out while rendering — close other programs or choose a smaller long edge",
                         "算圖時記憶體不足 —— 關掉其他程式,或把輸出長邊調小",
                         "レンダリング中にメモリが足りなくなりました —— 他のプログラムを閉じるか、出力の長辺を小さくしてください");
    case Case::hdrGainEmpty:
        return localized("HDR 渲染失败(增益内核没出图)—— 请关掉 HDR 导出,并把情况告诉我们",
                         "HDR render failed (the gain kernel produced no image) — export with HDR off and let us know",
                         "HDR 算圖失敗(增益核心沒出圖)—— 請關掉 HDR 匯出,並把情況告訴我們",
                         "HDR レンダリング失敗(ゲインカーネルが画像を返しません)—— HDR をオフにして書き出し、お知らせください");
    }
    // Reached only when case_ matches none of the labels above; the description is then an empty
    // string.
    return {};
}

} // namespace morv::NegativeFramePipeline
