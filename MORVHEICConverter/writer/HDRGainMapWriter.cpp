#include "writer/HDRGainMapWriter.hpp"

#include "platform/LanguageManager.hpp"

#include <stdexcept>

namespace morv {

QString DarkroomHDRError::errorDescription() const {
    switch (kind_) {
    case Kind::renderFailed:
        return localized("无法渲染 HDR 增益图（第 %1 步）", "Couldn't render the HDR gain map (step %1)",
                         "無法渲染 HDR 增益圖（第 %1 步）", "HDR ゲインマップを描画できませんでした（ステップ %1）")
            .arg(stage_);
    case Kind::needsMacOS15:
        return localized("HDR 导出需要 macOS 15 或更高版本", "HDR export needs macOS 15 or later",
                         "HDR 匯出需要 macOS 15 或更新版本", "HDR の書き出しには macOS 15 以降が必要です");
    case Kind::unsupportedFormat:
        return localized("HDR 仅支持 JPEG 或 HEIC", "HDR is only available for JPEG or HEIC", "HDR 僅支援 JPEG 或 HEIC",
                         "HDR は JPEG または HEIC でのみ使えます");
    case Kind::writeFailed:
        return localized("无法写入 HDR 文件", "Couldn't write the HDR file", "無法寫入 HDR 檔案",
                         "HDR ファイルを書き込めませんでした");
    case Kind::gainMapMissing:
        return localized("写入的文件没有 HDR 增益图，已删除", "The written file had no HDR gain map, so it was removed",
                         "寫入的檔案沒有 HDR 增益圖，已刪除", "書き込んだファイルに HDR ゲインマップがなかったため、削除しました");
    case Kind::blankImage:
        return localized("写入的 HDR 文件解码为空白（原图并非空白），已删除。请暂时关闭 HDR 导出此帧，并告诉我们",
                         "The written HDR file decoded as blank (the image itself isn't), so it was removed. Export this frame with HDR off for now, and please let us know",
                         "寫入的 HDR 檔案解碼為空白（原圖並非空白），已刪除。請暫時關閉 HDR 匯出此幀，並告訴我們",
                         "書き込んだ HDR ファイルが空白としてデコードされたため（元の画像は空白ではありません）、削除しました。当面は HDR をオフにしてこのフレームを書き出し、お知らせください");
    }
    return {};
}

void writeHDRImage(const Image&, const HDRPayload&, const RectD&, const QString&, OutputFormat, const QByteArray&,
                   const ImageProperties&, double) {
    // The gain-map encoder arrives with the darkroom export; until then HDR output is refused outright.
    throw std::runtime_error("HDR gain-map writing is not available yet");
}

} // namespace morv
