// The connection helpers: what they do to the sink's reference count with and
// without reference counting, and that events then arrive from the
// component's own threads.
#include "framework/Connection.h"
#include "framework/DispatchDriver.h"

#include "tests/capture/client/ClientTestSupport.h"
#include "tests/support/FakeMediaParser.h"

#include "mediaparser/MediaParserIds.h"

#include <gtest/gtest.h>
#include <olectl.h>

namespace lvptest {
namespace {

using namespace mediaparser;

// Every test starts with a live component behind m_driver and a sink holding its own single
// reference.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_registration.ok());
        ASSERT_TRUE(m_driver.CreateDispatch(kProgId));
    }

    FakeMediaParser m_fake;
    // Holds m_fake by reference, so m_fake must be declared before it. Destruction runs backwards,
    // so the driver lets go of the component before the registration and the fake end.
    FakeMediaParserRegistration m_registration{m_fake};
    COleDispatchDriver m_driver;
    CountingSink m_sink;
};

TEST_F(ConnectionTest, ReferenceCountingDecidesWhetherTheConnectionHoldsTheSink) {
    for (BOOL refCount : {FALSE, TRUE}) {
        SCOPED_TRACE(refCount ? "counted" : "not counted");
        DWORD cookie = 0;
        ASSERT_TRUE(AfxConnectionAdvise(m_driver.m_lpDispatch, kEventsIid, &m_sink, refCount, &cookie));
        EXPECT_NE(0u, cookie);
        // The fake's Advise takes a reference, so an uncounted connection means the helper has
        // given it back: 1 rather than 2.
        EXPECT_EQ(refCount ? 2 : 1, m_sink.refs());
        EXPECT_EQ(1, m_fake.AdvisedSinks());

        // The flag must match the advise. With FALSE the source still drops a reference, and the
        // count has to end at 1, not 0.
        EXPECT_TRUE(AfxConnectionUnadvise(m_driver.m_lpDispatch, kEventsIid, &m_sink, refCount, cookie));
        EXPECT_EQ(1, m_sink.refs());
        EXPECT_EQ(0, m_fake.AdvisedSinks());

        // A connection that is not there changes nothing.
        EXPECT_FALSE(AfxConnectionUnadvise(m_driver.m_lpDispatch, kEventsIid, &m_sink, refCount, cookie));
        EXPECT_EQ(1, m_sink.refs());
    }
}

// The sink also plays the source without connection points: its QueryInterface accepts IUnknown,
// IDispatch and the events interface and refuses the rest.
TEST_F(ConnectionTest, FailuresReportFalseAndLeaveTheSinkAlone) {
    DWORD cookie = 7;
    // No such connection point.
    EXPECT_FALSE(AfxConnectionAdvise(m_driver.m_lpDispatch, IID_IDispatch, &m_sink, FALSE, &cookie));
    // A source without connection points.
    EXPECT_FALSE(AfxConnectionAdvise(&m_sink, kEventsIid, &m_sink, FALSE, &cookie));
    // The point refuses.
    m_fake.adviseResult = CONNECT_E_ADVISELIMIT;
    EXPECT_FALSE(AfxConnectionAdvise(m_driver.m_lpDispatch, kEventsIid, &m_sink, FALSE, &cookie));
    EXPECT_FALSE(AfxConnectionAdvise(nullptr, kEventsIid, &m_sink, FALSE, &cookie));
    EXPECT_EQ(1, m_sink.refs());
    EXPECT_EQ(0, m_fake.AdvisedSinks());
}

TEST_F(ConnectionTest, EventsArriveOnTheComponentsThreadsWhileAdvised) {
    DWORD cookie = 0;
    ASSERT_TRUE(AfxConnectionAdvise(m_driver.m_lpDispatch, kEventsIid, &m_sink, FALSE, &cookie));
    // FireNow returns the calls made, events times advised sinks: two events at one sink give 2.
    EXPECT_EQ(2, m_fake.FireNow({FakeEvent::VideoSample(0, {1, 2}), FakeEvent::Error(kRecognisedErrors[3])}));
    EXPECT_EQ(2, m_sink.events());
    EXPECT_FALSE(m_sink.calledOnThread(GetCurrentThreadId()));
    ASSERT_TRUE(AfxConnectionUnadvise(m_driver.m_lpDispatch, kEventsIid, &m_sink, FALSE, cookie));
    EXPECT_EQ(0, m_fake.FireNow({FakeEvent::VideoSample(0, {1, 2})}));
    EXPECT_EQ(2, m_sink.events());
}

}  // namespace
}  // namespace lvptest
