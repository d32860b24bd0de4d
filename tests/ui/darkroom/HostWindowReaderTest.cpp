// The host window reader writes the view's window on a later turn of the event loop, only when it differs.
#include "ui/darkroom/HostWindowReader.hpp"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

namespace morv {
namespace {

void turn() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

TEST(HostWindowReader, WritesTheWindowLaterAndOnlyWhenItDiffers) {
    QWidget first, second;
    auto* view = new QWidget(&first);
    HostWindowReader reader(view);
    EXPECT_EQ(reader.writes(), 0); // not during creation
    turn();
    EXPECT_EQ(reader.writes(), 1);
    EXPECT_EQ(reader.window(), nullptr); // not shown: in no window

    first.show();
    EXPECT_EQ(reader.window(), nullptr); // the write waits for the event loop
    turn();
    EXPECT_EQ(reader.window(), &first);
    const int writes = reader.writes();
    view->hide();
    view->show(); // back in the same window before the write ran: the write still happens, with that window
    turn();
    EXPECT_EQ(reader.window(), &first);
    const int afterToggle = reader.writes();
    EXPECT_GT(afterToggle, writes);
    first.update(); // nothing that moves the view: no write
    turn();
    EXPECT_EQ(reader.writes(), afterToggle);

    second.show();
    view->setParent(&second);
    view->show();
    turn();
    EXPECT_EQ(reader.window(), &second);
    second.hide();
    turn();
    EXPECT_EQ(reader.window(), nullptr);
}

} // namespace
} // namespace morv
