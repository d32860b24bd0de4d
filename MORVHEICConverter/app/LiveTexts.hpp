#pragma once
// The texts of a view that is built once and kept: each is set now and again on every change of the interface
// language, so that the view reads in the current language while it is open and when it opens again.
#include "platform/LanguageManager.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QObject>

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
        QObject::connect(&LanguageManager::shared(), &LanguageManager::localeChanged, owner, [setters = setters_] {
            for (const auto& set : *setters) set();
        });
    }

    // Calls `apply` with the text now and after every language change.
    void bind(std::function<void(const QString&)> apply, Text text) {
        apply(text());
        setters_->push_back([apply = std::move(apply), text = std::move(text)] { apply(text()); });
    }
    void label(QLabel* label, Text text) {
        bind([label](const QString& t) { label->setText(t); }, std::move(text));
    }
    void button(QAbstractButton* button, Text text) {
        bind([button](const QString& t) { button->setText(t); }, std::move(text));
    }

private:
    std::shared_ptr<std::vector<std::function<void()>>> setters_ = std::make_shared<std::vector<std::function<void()>>>();
};

} // namespace morv
