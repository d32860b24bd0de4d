#pragma once
// The main window's root view. It observes the language manager and builds its content anew whenever the
// language changes, so every text on it follows the choice at once.
#include "platform/LanguageManager.hpp"

#include <QWidget>

#include <memory>

namespace morv {

class ConverterViewModel;

class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(QWidget* parent = nullptr);
    ~ContentView() override;

    ConverterViewModel& converter() { return *converter_; }

    // Opens the language picker sheet over the window.
    void openLanguagePicker();

    QSize minimumSizeHint() const override { return {520, 420}; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    std::unique_ptr<ConverterViewModel> converter_;
    QWidget* content_ = nullptr;
};

// The settings window's content until the sample-contribution settings exist.
class SettingsPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPlaceholderView(QWidget* parent = nullptr);

private:
    void rebuild();
    QWidget* content_ = nullptr;
};

} // namespace morv
