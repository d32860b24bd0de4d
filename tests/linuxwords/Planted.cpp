// Planted texts for the Linux words check: each of these must be reported.
const auto a = QStringLiteral("Show in Finder");
const auto b = QStringLiteral("Undo (⌘Z)");
const auto c = QStringLiteral("Couldn't read this Mac's key from the Keychain");
const auto d = QStringLiteral("キーチェーンに保存できません");
// And these must not: names that merely contain the letters.
const auto e = QStringLiteral("Machine learning, Macro lens");
