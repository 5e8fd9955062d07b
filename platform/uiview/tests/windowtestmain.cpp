// The main of a window test program: a QApplication on Qt's Fusion style (the same look on every
// machine), the GUI thread's message queue served by Qt's loop, then the tests.
#include <gtest/gtest.h>
#include <QApplication>
#include <QStyleFactory>
#include "uiview.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    plat::uiview::ServeApartment();
    return RUN_ALL_TESTS();
}
