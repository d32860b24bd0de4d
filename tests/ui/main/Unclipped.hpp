#pragma once
// The check that a screen shows every control whole: each visible widget lies inside the root widget (inside
// its scroll area's width when it scrolls, since scrolling up and down is by design) and shows its whole text;
// a segmented control keeps its padding around every label.
// Texts that shorten in their middle by their own rule (capsules marked so, middle-elided labels, the export
// settings summary) are left out of the text check.
#include "app/Controls.hpp"
#include "support/SegmentedPadding.hpp"
#include "ui/inspector/DarkroomExportSettingsButton.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
#include <gtest/gtest.h>

namespace morv::test {

inline bool shortensByDesign(QWidget* w) {
    if (auto* b = qobject_cast<CapsuleButton*>(w)) return b->look().elideMiddle;
    return qobject_cast<ElidedLabel*>(w) || qobject_cast<DarkroomExportSettingsButton*>(w);
}

inline void expectUnclipped(QWidget* root, const QString& where) {
    const QRect bounds = root->rect();
    const std::string at = where.toStdString();
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->isWindow() || w->width() == 0 || w->height() == 0) continue;
        const QRect inRoot(w->mapTo(root, QPoint(0, 0)), w->size());
        // What scrolls is clipped by its scroll area above and below by design; its width must still fit.
        QAbstractScrollArea* scroller = nullptr;
        for (QWidget* p = w->parentWidget(); p && p != root && !scroller; p = p->parentWidget())
            scroller = qobject_cast<QAbstractScrollArea*>(p);
        const char* kind = w->metaObject()->className();
        if (scroller) {
            const QRect port(scroller->viewport()->mapTo(root, QPoint(0, 0)), scroller->viewport()->size());
            // Only what the viewport scrolls; the scroll bars and the viewport itself are the area's frame.
            if (w == scroller->viewport() || !scroller->viewport()->isAncestorOf(w)) continue;
            EXPECT_TRUE(inRoot.left() >= port.left() && inRoot.right() <= port.right())
                << at << ": " << kind << " " << w->objectName().toStdString() << " " << inRoot.left() << "…" << inRoot.right()
                << " passes its scroll area's width " << port.left() << "…" << port.right();
        } else {
            EXPECT_TRUE(bounds.contains(inRoot)) << at << ": " << kind << " " << w->objectName().toStdString() << " outside the window";
        }
        if (shortensByDesign(w)) continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            // A chip wider than its row is shortened by design, its whole text in its tooltip.
            if (!b->text().isEmpty() && b->toolTip() != b->text()) {
                EXPECT_GE(b->width(), b->sizeHint().width()) << at << ": " << kind << " " << b->text().toStdString();
            }
        }
        if (auto* segments = qobject_cast<MorvSegmented*>(w)) expectSegmentsPadded(*segments, at + ": segmented " + w->objectName().toStdString());
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->text().isEmpty()) {
            if (l->wordWrap()) {
                EXPECT_GE(l->height(), l->heightForWidth(l->width())) << at << ": " << l->text().toStdString();
            } else {
                EXPECT_GE(l->width(), l->sizeHint().width()) << at << ": " << l->text().toStdString();
            }
        }
    }
}

// A widget the user acts on, or reads by pointing at it.
inline bool isControl(QWidget* w) {
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<MorvSegmented*>(w) || qobject_cast<QAbstractSlider*>(w) ||
           qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w) ||
           w->focusPolicy() != Qt::NoFocus || !w->toolTip().isEmpty();
}

// The part of a widget its ancestors up to `root` leave on screen, in `root`'s coordinates.
inline QRect shownPart(QWidget* w, QWidget* root) {
    QRect part(w->mapTo(root, QPoint(0, 0)), w->size());
    for (QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget()) part &= QRect(p->mapTo(root, QPoint(0, 0)), p->size());
    return part;
}

// Every control of the window inside its screen's free area, as far as its parents show it.
inline void expectControlsOnTheScreen(QWidget* window, const QString& where) {
    const QRect screen = window->screen()->availableGeometry();
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if (!control->isVisible() || control->isWindow() || !isControl(control)) continue;
        const QRect part = shownPart(control, window);
        if (part.isEmpty()) continue;  // scrolled away
        const QRect onScreen(window->mapToGlobal(part.topLeft()), part.size());
        EXPECT_TRUE(screen.contains(onScreen)) << where.toStdString() << ": " << control->metaObject()->className() << " "
                                               << control->objectName().toStdString() << " at " << onScreen.left() << "…"
                                               << onScreen.right() << " × " << onScreen.top() << "…" << onScreen.bottom()
                                               << " on a screen " << screen.left() << "…" << screen.right() << " × " << screen.top()
                                               << "…" << screen.bottom();
    }
}

// A popup shown whole: inside the screen, and unless the screen is too low for it nothing in it scrolls (its
// column, a path's text) and every control in it is unclipped.
inline void expectPopupWhole(QWidget* popup, const QString& where) {
    const std::string at = where.toStdString();
    const QRect area = popup->screen()->availableGeometry();
    // A platform that draws its own frames (offscreen) may move a popup placed again by the width of a frame.
    const QWidget* owner = popup->parentWidget() ? popup->parentWidget()->window() : popup;
    const QMargins frame = owner->windowHandle() ? owner->windowHandle()->frameMargins() : QMargins();
    EXPECT_TRUE(area.marginsAdded(frame).contains(popup->frameGeometry()))
        << at << ": off the screen at " << popup->frameGeometry().x() << "," << popup->frameGeometry().y() << " "
        << popup->width() << "×" << popup->height();
    if (popup->height() < area.height()) {
        for (QAbstractScrollArea* scroller : popup->findChildren<QAbstractScrollArea*>()) {
            if (!scroller->isVisible()) continue;
            EXPECT_EQ(scroller->verticalScrollBar()->maximum(), 0)
                << at << ": " << scroller->metaObject()->className() << " " << scroller->objectName().toStdString() << " scrolls "
                << scroller->verticalScrollBar()->maximum() << " px in a popup " << popup->width() << "×" << popup->height();
        }
    }
    expectUnclipped(popup, where);
}

} // namespace morv::test
