// SIGINT and SIGTERM reach the program as a call on the main thread.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include "platform/QuitSignals.h"

namespace kx {
namespace {

TEST(QuitSignals, EachSignalRunsTheCallbackOnTheMainThread) {
    int calls = 0;
    bool onMainThread = true;
    InstallQuitSignals([&] {
        ++calls;
        onMainThread =
            onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    });

    for (int sig : {SIGTERM, SIGINT}) {
        const int before = calls;
        ASSERT_EQ(::raise(sig), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return calls > before; }, 5000)) << "signal " << sig;
    }
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(onMainThread);
    InstallQuitSignals([] {});  // the test's captures go out of scope
}

}  // namespace
}  // namespace kx
