// The fake media parser itself, driven with plain COM: the other tests trust
// what it records.
#include "tests/capture/client/ClientTestSupport.h"
#include "tests/support/FakeMediaParser.h"

#include "mediaparser/MediaParserIds.h"

#include <gtest/gtest.h>
#include <ocidl.h>
#include <olectl.h>

namespace lvptest {
namespace {

// An unregistered ProgID comes back as nullopt, so that "not there" can be compared before and
// after like a real CLSID.
std::optional<CLSID> ResolveProgId() {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(mediaparser::kProgIdW, &clsid))) return std::nullopt;
    return clsid;
}

TEST(FakeMediaParser, RegistrationPointsTheProgIdAtTheFakeAndRestoresIt) {
    // Entered before the registration exists and left after it is gone, so COM stays initialised
    // on this thread throughout the comparison.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::optional<CLSID> before = ResolveProgId();
    {
        FakeMediaParser fake;
        FakeMediaParserRegistration registration(fake);
        ASSERT_TRUE(registration.ok()) << std::hex << registration.registerResult();
        const std::optional<CLSID> during = ResolveProgId();
        ASSERT_TRUE(during.has_value());
        EXPECT_TRUE(IsEqualCLSID(*during, kFakeMediaParserClsid));

        IUnknown* unknown = nullptr;
        // Creates from the CLSID just resolved rather than the constant, which proves the whole
        // path from ProgID to fake.
        ASSERT_EQ(S_OK, CoCreateInstance(*during, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
        EXPECT_EQ(1, fake.LiveInstances());
        unknown->Release();
        EXPECT_EQ(0, fake.LiveInstances());
        EXPECT_EQ("create\nrelease", fake.LogText());
    }
    const std::optional<CLSID> after = ResolveProgId();
    // Both starting points are valid: a machine with the ProgID registered must get its CLSID
    // back, one without it must end without it.
    ASSERT_EQ(before.has_value(), after.has_value());
    if (before) {
        EXPECT_TRUE(IsEqualCLSID(*before, *after));
    }
    CoUninitialize();
}

TEST(FakeMediaParser, FiresFromItsOwnThreadAtAdvisedSinksOnly) {
    FakeMediaParser fake;
    FakeMediaParserRegistration registration(fake);
    ASSERT_TRUE(registration.ok());
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(kFakeMediaParserClsid, nullptr, CLSCTX_ALL, IID_IConnectionPointContainer,
                                     reinterpret_cast<void**>(&container)));
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(mediaparser::kEventsIid, &point));
    IConnectionPoint* other = nullptr;
    EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IDispatch, &other));

    CountingSink first, second;
    DWORD firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(S_OK, point->Advise(&first, &firstCookie));
    ASSERT_EQ(S_OK, point->Advise(&second, &secondCookie));
    // Cookies are slot numbers counted from 1.
    EXPECT_EQ(1u, firstCookie);
    EXPECT_EQ(2u, secondCookie);
    // Advise takes a reference on the sink: its own 1 becomes 2.
    EXPECT_EQ(2, first.refs());
    EXPECT_EQ(2, fake.AdvisedSinks());

    // One event at two sinks counts as two calls.
    EXPECT_EQ(2, fake.FireNow({FakeEvent::VideoSample(0, {1, 2, 3})}));
    EXPECT_TRUE(first.calledOnThread(GetCurrentThreadId()) == false);
    EXPECT_EQ(mediaparser::kEventVideoSample, first.lastEvent());
    // The number of the event's arguments, which has nothing to do with the three bytes in the
    // sample.
    EXPECT_EQ(6u, first.lastArgCount());

    EXPECT_EQ(S_OK, point->Unadvise(firstCookie));
    // A repeated cookie and 0 are both refused, and neither attempt may take another reference
    // from the sink.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(firstCookie));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, point->Unadvise(0));
    EXPECT_EQ(1, first.refs());
    EXPECT_EQ(1, fake.FireNow({FakeEvent::Error(mediaparser::kRecognisedErrors[0])}));
    EXPECT_EQ(1, first.events());
    // The second sink has seen the sample and the error, the first one just the sample.
    EXPECT_EQ(2, second.events());
    EXPECT_EQ(mediaparser::kEventError, second.lastEvent());

    // A freed slot is used again, so cookies stay small but are never 0.
    ASSERT_EQ(S_OK, point->Advise(&first, &firstCookie));
    EXPECT_EQ(1u, firstCookie);
    EXPECT_EQ(S_OK, point->Unadvise(firstCookie));
    EXPECT_EQ(S_OK, point->Unadvise(secondCookie));
    point->Release();
    container->Release();
    EXPECT_EQ(0, fake.LiveInstances());
    EXPECT_EQ(0, fake.AdvisedSinks());
    // Refused unadvise attempts are logged too, hence three in a row after two advises. Firing
    // events and looking for connection points leave no line.
    EXPECT_EQ("create\nadvise\nadvise\nunadvise\nunadvise\nunadvise\nadvise\nunadvise\nunadvise\nrelease",
              fake.LogText());
}

}  // namespace
}  // namespace lvptest
