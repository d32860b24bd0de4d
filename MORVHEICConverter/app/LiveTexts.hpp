#pragma once
// The texts of a view that is built once and kept: each is set now and again on every change of the interface
// language, so that the view reads in the current language while it is open and when it opens again.
#include "platform/LanguageManager.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace morv {

class LiveTexts {
public:
    using Text = std::function<QString()>;

    // The texts follow the language for as long as `owner` lives.
    explicit LiveTexts(QObject* owner) {
        QObject::connect(&LanguageManager::shared(), &LanguageManager::localeChanged, owner, [bindings = bindings_] {
            dropGone(*bindings);
            for (const Binding& b : *bindings) b.set();
        });
    }

    // Calls `apply` with the text now and after every language change, for as long as `target` (the object
    // `apply` writes to) lives: a part of the view rebuilt since, and deleted, is never reached again.
    void bind(QObject* target, std::function<void(const QString&)> apply, Text text) {
        apply(text());
        dropGone(*bindings_);
        bindings_->push_back({target, [apply = std::move(apply), text = std::move(text)] { apply(text()); }});
    }
    void label(QLabel* label, Text text) {
        bind(label, [label](const QString& t) { label->setText(t); }, std::move(text));
    }
    void button(QAbstractButton* button, Text text) {
        bind(button, [button](const QString& t) { button->setText(t); }, std::move(text));
    }

private:
    struct Binding {
        QPointer<QObject> target;
        std::function<void()> set;
    };
    static void dropGone(std::vector<Binding>& bindings) {
        std::erase_if(bindings, [](const Binding& b) { return b.target.isNull(); });
    }

    std::shared_ptr<std::vector<Binding>> bindings_ = std::make_shared<std::vector<Binding>>();
};

} // namespace morv
