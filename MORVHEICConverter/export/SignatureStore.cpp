/*
 * Turns the kind of a signature error into a readable sentence in Simplified Chinese, English,
 * Traditional Chinese or Japanese; only a failed save adds its own detail.
 */
#include "export/SignatureStore.hpp"

#include "platform/LanguageManager.hpp"

namespace morv {

QString SignatureStore::StoreError::errorDescription() const {
    switch (kind_) {
    case Kind::writeFailed:
        // The detail replaces %1 after the translation is picked, so each translation must keep
        // that placeholder or the cause is lost.
        return localized("无法保存签名：%1", "Couldn't save the signature: %1", "無法儲存簽名：%1", "署名を保存できませんでした：%1")
            .arg(detail_);
    case Kind::missing:
        return localized("还没有手写签名,请先写一个或导入图片", "No handwritten signature yet — write one or import an image",
                         "還沒有手寫簽名,請先寫一個或匯入圖片", "手書き署名がまだありません。書くか画像を読み込んでください");
    case Kind::unreadable:
        return localized("签名文件读取失败,请重新写或重新导入", "Couldn't read the signature file — write or import it again",
                         "簽名檔案讀取失敗,請重新寫或重新匯入", "署名ファイルを読み込めません。もう一度書くか読み込んでください");
    case Kind::importTooLarge:
        return localized("图片超过 10 MB，请选择更小的图片", "The image is over 10 MB — pick a smaller one",
                         "圖片超過 10 MB，請選擇更小的圖片", "画像が 10 MB を超えています。小さい画像を選んでください");
    case Kind::importUnreadable:
        return localized("无法打开此图片", "Couldn't open this image", "無法開啟此圖片", "この画像を開けません");
    case Kind::importBlank:
        return localized("图片中没有找到笔迹（完全透明或全白）", "No ink found in the image (fully transparent or white)",
                         "圖片中沒有找到筆跡（完全透明或全白）", "画像にインクが見つかりません（完全に透明か白です）");
    }
    // Every case above returns, so only a value without a case gets here and yields an empty text.
    return {};
}

} // namespace morv
