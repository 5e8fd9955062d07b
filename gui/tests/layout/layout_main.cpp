// The layout test's main: an off-screen Qt application on the view's style, whose text metrics
// measure what the pages show as the window draws it.
#include <gtest/gtest.h>
#include <QApplication>
#include <QStyleFactory>
#include "uiview.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    plat::uiview::InstallTextMetrics();
    return RUN_ALL_TESTS();
}
