#pragma once
// What a file chooser is asked for: the desktop's chooser and ours take the same request.
#include <QString>
#include <QStringList>

#include <concepts>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace morv {

// A text of a request, read each time it is shown: a chooser that is up reads it again when the interface language
// changes. Given as a function that looks it up (`[] { return localized(...); }`) or as a fixed value.
template <class T>
class ChooserText {
public:
    ChooserText() = default;
    ChooserText(T fixed) : read_([fixed = std::move(fixed)] { return fixed; }) {}
    ChooserText(const char* fixed) requires std::same_as<T, QString> : ChooserText(QString::fromUtf8(fixed)) {}
    ChooserText(std::initializer_list<QString> fixed) requires std::same_as<T, QStringList> : ChooserText(QStringList(fixed)) {}
    template <class F>
        requires(std::invocable<const F&> && std::convertible_to<std::invoke_result_t<const F&>, T> && !std::convertible_to<F, T>)
    ChooserText(F read) : read_(std::move(read)) {}

    T operator()() const { return read_ ? T(read_()) : T(); }

private:
    std::function<T()> read_;
};

// A chooser chooses files or folders, never both in one chooser.
struct FileChooserRequest {
    enum class Kind { files, folder } kind = Kind::files;
    bool multiple = false;
    ChooserText<QString> prompt{};
    ChooserText<QString> message{};
    ChooserText<QStringList> nameFilters{};  // files only, as "Name (*.a *.b)"; empty allows every file
};

} // namespace morv
