// The main of a window test program: a QApplication on Qt's Fusion style (the same look on every
// machine), the GUI thread's message queue served by Qt's loop, then the tests.
#include <gtest/gtest.h>
#include <QApplication>
#include <QStyleFactory>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include "uiview.h"

namespace {

std::string ThreadName(const std::filesystem::path& task)
{
    std::ifstream in(task / "comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Some of the system's threads end by themselves after their owner went (a poll of a master that
// does not answer ends at the library's bound): the program waits for them, so that the leak
// check at its exit, which stops every thread, meets none of them ending. They bear the program's
// name, as the main thread does; Qt's threads bear their own.
void AwaitOwnThreads()
{
    const std::string program = ThreadName("/proc/self");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < limit) {
        int running = 0;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
            running += ThreadName(task.path()) == program;
        if (running <= 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        plat::uiview::ServeApartment();
        result = RUN_ALL_TESTS();
    }
    AwaitOwnThreads();
    return result;
}
