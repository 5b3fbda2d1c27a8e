/*
 * Checks that a call made through QtDispatcher runs on the thread that owns it and returns the
 * callable's HRESULT, from a worker through the event loop and from the owner directly.
 */
#include "platform/com/qt/QtDispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <thread>

namespace {

class QtDispatcherTest : public ::testing::Test {
protected:
    // QCoreApplication keeps using argc and argv, so they are declared before app_ to be
    // initialized first and destroyed last.
    int argc_ = 1;
    char name_[16] = "test";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
};

TEST_F(QtDispatcherTest, CallFromAWorkerRunsOnTheOwningThread)
{
    kv::com::QtDispatcher dispatcher;
    QThread* const owner = QThread::currentThread();
    QThread* ranOn = nullptr;
    HRESULT result = S_OK;
    std::thread worker([&] {
        result = dispatcher.call([&] {
            ranOn = QThread::currentThread();
            // A nested call on the owner runs at once.
            return dispatcher.call([] { return E_PENDING; });
        });
        // Queued from the worker after its call has returned, so exec() cannot end before the
        // dispatched work is done. The join then makes result and ranOn ready to read.
        QMetaObject::invokeMethod(&app_, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app_.exec();
    worker.join();
    EXPECT_EQ(result, E_PENDING);
    EXPECT_EQ(ranOn, owner);
}

TEST_F(QtDispatcherTest, CallFromTheOwningThreadNeedsNoEventLoop)
{
    kv::com::QtDispatcher dispatcher;
    EXPECT_EQ(dispatcher.call([] { return S_FALSE; }), S_FALSE);
}

}  // namespace
