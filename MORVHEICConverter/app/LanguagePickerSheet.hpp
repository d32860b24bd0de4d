#pragma once
// The modal sheet in which the user picks one of the four interface languages. A tap switches the whole
// interface at once and closes the sheet a moment later.
#include "platform/LanguageManager.hpp"

#include <QAbstractButton>
#include <QDialog>

class QLabel;
class QVBoxLayout;

namespace morv {

class LanguageRow : public QAbstractButton {
    Q_OBJECT
public:
    LanguageRow(LanguageManager::AppLocale locale, bool isSelected, QWidget* parent = nullptr);
    LanguageManager::AppLocale locale() const { return locale_; }
    bool isSelected() const { return isSelected_; }
    QSize sizeHint() const override { return {380, 64}; }

    struct Texts {
        QString badge, name, subtitle;
    };
    static Texts texts(LanguageManager::AppLocale locale);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    LanguageManager::AppLocale locale_;
    bool isSelected_;
};

class LanguagePickerSheet : public QDialog {
    Q_OBJECT
public:
    explicit LanguagePickerSheet(LanguageManager& lang, QWidget* parent = nullptr);

    // Delay between a tap and the sheet closing.
    static constexpr int kDismissDelayMs = 220;

    QString titleText() const;
    QString footnoteText() const;
    QList<LanguageRow*> rows() const { return rows_; }

private:
    void rebuild();
    void tap(LanguageManager::AppLocale locale);

    LanguageManager& lang_;
    QLabel* title_ = nullptr;
    QLabel* footnote_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    QList<LanguageRow*> rows_;
};

} // namespace morv
