// The framework's automation client against the fake media parser: creation
// from the ProgID, arguments as the component receives them, and how each
// kind of failure comes back.
#include "framework/DispatchDriver.h"

#include "tests/capture/client/ClientTestSupport.h"
#include "tests/support/FakeMediaParser.h"

#include "mediaparser/MediaParserIds.h"

#include <gtest/gtest.h>

namespace lvptest {
namespace {

using namespace mediaparser;

// The tests share this ready-made driver. Creation itself is covered by the plain TEST cases,
// which build their own fake.
class DispatchDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_registration.ok());
        ASSERT_TRUE(m_driver.CreateDispatch(kProgId));
        // Drops the "create" line, so that the log expectations below name just the calls a test
        // makes.
        m_fake.ClearLog();
    }

    FakeMediaParser m_fake;
    FakeMediaParserRegistration m_registration{m_fake};
    COleDispatchDriver m_driver;
};

TEST(DispatchDriverCreate, FailsWithoutRegistrationAndHoldsNothing) {
    FakeMediaParser fake;
    FakeMediaParserRegistration registration(fake);
    // Hides the ProgID the registration has just set up. It is declared after the registration, so
    // its change is undone first.
    ScopedProgId missing(kProgIdW, nullptr);
    COleDispatchDriver driver;
    // Starts as S_OK, so the failure code checked below can only have been put there by
    // CreateDispatch.
    COleException error(S_OK);
    EXPECT_FALSE(driver.CreateDispatch(kProgId, &error));
    EXPECT_EQ(nullptr, driver.m_lpDispatch);
    EXPECT_EQ(CO_E_CLASSSTRING, error.m_sc);
    // An empty log shows that the lookup failed before the fake's factory was asked for an
    // instance.
    EXPECT_EQ("", fake.LogText());
}

// Here the ProgID resolves and the factory itself refuses, so its own code has to come through
// instead of CO_E_CLASSSTRING.
TEST(DispatchDriverCreate, FailedCreationReportsTheFactorysResult) {
    FakeMediaParser fake;
    fake.createResult = E_ACCESSDENIED;
    FakeMediaParserRegistration registration(fake);
    COleDispatchDriver driver;
    COleException error(S_OK);
    EXPECT_FALSE(driver.CreateDispatch(kProgId, &error));
    EXPECT_EQ(nullptr, driver.m_lpDispatch);
    EXPECT_EQ(E_ACCESSDENIED, error.m_sc);
}

TEST(DispatchDriverCreate, KeepsOneReferenceAndReleasesItWhenDestroyedOrDetached) {
    FakeMediaParser fake;
    FakeMediaParserRegistration registration(fake);
    {
        COleDispatchDriver driver;
        ASSERT_TRUE(driver.CreateDispatch(kProgId));
        EXPECT_EQ(1, fake.LiveInstances());
    }
    EXPECT_EQ(0, fake.LiveInstances());

    LPDISPATCH detached = nullptr;
    {
        COleDispatchDriver driver;
        ASSERT_TRUE(driver.CreateDispatch(kProgId));
        // Detaching hands the driver's reference to the caller. The driver's destructor then has
        // nothing to release, and the instance outlives the block.
        detached = driver.DetachDispatch();
    }
    EXPECT_EQ(1, fake.LiveInstances());
    {
        COleDispatchDriver borrowed;
        // FALSE means the driver does not own the reference: ReleaseDispatch clears the pointer
        // but leaves the instance alive.
        borrowed.AttachDispatch(detached, FALSE);
        borrowed.ReleaseDispatch();
        EXPECT_EQ(1, fake.LiveInstances());
        EXPECT_EQ(nullptr, borrowed.m_lpDispatch);
    }
    // Construction takes over the detached reference without adding one, so a single release
    // brings the live count from 1 to 0.
    COleDispatchDriver owner(detached);
    owner.ReleaseDispatch();
    EXPECT_EQ(0, fake.LiveInstances());
    // Two instances were created and each went away once; the borrowing driver left no line.
    EXPECT_EQ("create\nrelease\ncreate\nrelease", fake.LogText());
}

TEST_F(DispatchDriverTest, ByReferenceArgumentsArriveInDeclarationOrderAndComeBackFilled) {
    m_fake.mediaType = {9, 8, 7};
    m_fake.pictureWidth = 1280;
    m_fake.pictureHeight = 720;
    // Two different values, because a DISPPARAMS holds its arguments last first: a driver that
    // forgot to reverse them would deliver -1 as the first argument.
    long first = 11, second = -1;
    VARIANT mediaType;
    VariantInit(&mediaType);
    m_driver.InvokeHelper(kDispConnect, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_PI4 VTS_PI4 VTS_PVARIANT, &first,
                          &second, &mediaType);
    EXPECT_EQ(11, m_fake.connectArgument1);
    EXPECT_EQ(-1, m_fake.connectArgument2);
    // Must hold before the lines below, which reach into parray directly.
    ASSERT_EQ(VT_ARRAY | VT_UI1, mediaType.vt);
    EXPECT_EQ(3u, mediaType.parray->rgsabound[0].cElements);
    EXPECT_EQ(9, static_cast<BYTE*>(mediaType.parray->pvData)[0]);
    // The returned array belongs to the caller and has to be freed here.
    VariantClear(&mediaType);

    long width = 0, height = 0;
    m_driver.InvokeHelper(kDispPictureSize, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_PI4 VTS_PI4, &width, &height);
    EXPECT_EQ(1280, width);
    EXPECT_EQ(720, height);
    EXPECT_EQ("invoke 1\ninvoke 2", m_fake.LogText());
}

// Narrow text is taken as Windows-1251 and must reach the component as UTF-16, whether given as a
// literal or as a CString.
TEST_F(DispatchDriverTest, PropertyTextsAreWidenedFromWindows1251) {
    m_driver.SetProperty(kDispUserName, VT_BSTR, "Иван Петров");
    m_driver.SetProperty(kDispPassword, VT_BSTR, CString("пароль ёЁ"));
    m_driver.SetProperty(kDispMediaUrl, VT_BSTR, "");
    EXPECT_EQ(std::wstring(L"Иван Петров"), m_fake.LastPut(kDispUserName).value_or(L"?"));
    EXPECT_EQ(std::wstring(L"пароль ёЁ"), m_fake.LastPut(kDispPassword).value_or(L"?"));
    // An empty text still has to arrive as a put. Without one, LastPut would be empty and the
    // comparison would see "?".
    EXPECT_EQ(std::wstring(), m_fake.LastPut(kDispMediaUrl).value_or(L"?"));
}

TEST_F(DispatchDriverTest, PropertyReadConvertsTheResultToTheRequestedType) {
    m_fake.state = 3;
    long state = 0;
    m_driver.GetProperty(kDispState, VT_I4, &state);
    EXPECT_EQ(3, state);

    // Takes precedence over the number set above: the component now answers with the text "12",
    // and the driver has to convert it to the long 12 rather than return 3.
    m_fake.stateAsText = L"12";
    m_driver.GetProperty(kDispState, VT_I4, &state);
    EXPECT_EQ(12, state);
}

// How each failure of a call comes back to the caller.
TEST_F(DispatchDriverTest, FailuresMapToTheFrameworksExceptions) {
    enum class Kind { Dispatch, Ole, Memory, InvalidArg };
    // Each row arranges the fake with script, runs call on the driver and names the exception type
    // in expected. The code is compared for the Dispatch and Ole kinds only.
    struct Case {
        const char* name;
        std::function<void(FakeMediaParser&)> script;
        std::function<void(COleDispatchDriver&)> call;
        Kind expected;
        HRESULT code;              // COleException: m_sc; COleDispatchException: m_scError
        const char* description;   // COleDispatchException only (Windows-1251)
    };
    // Passes three well-formed arguments, so that a failure comes from what the script arranged
    // and not from the call itself.
    auto connect = [](COleDispatchDriver& d) {
        long a = 0, b = -1;
        VARIANT v;
        VariantInit(&v);
        d.InvokeHelper(kDispConnect, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_PI4 VTS_PI4 VTS_PVARIANT, &a, &b, &v);
        VariantClear(&v);
    };
    auto start = [](COleDispatchDriver& d) { d.InvokeHelper(kDispStart, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE); };
    auto readState = [](COleDispatchDriver& d) {
        long state = 0;
        d.GetProperty(kDispState, VT_I4, &state);
    };
    auto putUrl = [](COleDispatchDriver& d) { d.SetProperty(kDispMediaUrl, VT_BSTR, "axmphttp://127.0.0.1/mjpg/1/video.mjpg"); };
    const HRESULT kCameraError = mediaparser::kErrTimeout;
    // Raise makes the member report an automation exception with a text, which becomes a
    // COleDispatchException. Fail makes it return a bare failure code, which becomes a
    // COleException, or a CMemoryException for E_OUTOFMEMORY.
    const Case cases[] = {
        {"automation exception from a method",
         [&](FakeMediaParser& f) { f.Raise(kDispConnect, L"Камера не отвечает", kCameraError); }, connect,
         Kind::Dispatch, kCameraError, "Камера не отвечает"},
        {"automation exception filled in late",
         [&](FakeMediaParser& f) { f.Raise(kDispStart, L"deferred text", E_FAIL, true); }, start, Kind::Dispatch,
         E_FAIL, "deferred text"},
        {"automation exception from a property write",
         [](FakeMediaParser& f) { f.Raise(kDispMediaUrl, L"bad url"); }, putUrl, Kind::Dispatch, E_FAIL, "bad url"},
        {"another failure code from a property write",
         [](FakeMediaParser& f) { f.Fail(kDispMediaUrl, E_ACCESSDENIED); }, putUrl, Kind::Ole, E_ACCESSDENIED, ""},
        {"another failure code from a property read",
         [](FakeMediaParser& f) { f.Fail(kDispState, RPC_E_DISCONNECTED); }, readState, Kind::Ole,
         RPC_E_DISCONNECTED, ""},
        {"a result that does not convert", [](FakeMediaParser& f) { f.stateAsText = L"not a number"; }, readState,
         Kind::Ole, DISP_E_TYPEMISMATCH, ""},
        {"arguments the member does not take", [](FakeMediaParser&) {},
         [](COleDispatchDriver& d) { d.InvokeHelper(kDispPictureSize, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_I4 VTS_I4, 1, 2); },
         Kind::Ole, DISP_E_TYPEMISMATCH, ""},
        {"out of memory", [](FakeMediaParser& f) { f.Fail(kDispStart, E_OUTOFMEMORY); }, start, Kind::Memory,
         E_OUTOFMEMORY, ""},
        {"fewer arguments than codes, no call made", [](FakeMediaParser&) {},
         [](COleDispatchDriver& d) {
             // Two VTS_PI4 codes but one pointer: the driver has to notice the shortage itself,
             // before the component is called.
             long w = 0;
             d.InvokeHelper(kDispPictureSize, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_PI4 VTS_PI4, &w);
         },
         Kind::InvalidArg, E_INVALIDARG, ""},
        {"an argument of the wrong kind, no call made", [](FakeMediaParser&) {},
         [](COleDispatchDriver& d) { d.InvokeHelper(kDispMediaUrl, DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, VTS_BSTR, 5); },
         Kind::InvalidArg, E_INVALIDARG, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one fake and one driver, so whatever the previous row arranged has to go
        // first. The text "not a number", for instance, would otherwise spoil later state reads.
        m_fake.ClearFailures();
        m_fake.stateAsText.reset();
        m_fake.ClearLog();
        c.script(m_fake);
        // The exception type is a template argument of CatchFramework, so it has to be picked by a
        // branch and cannot be stored in the row.
        switch (c.expected) {
        case Kind::Dispatch: {
            auto caught = CatchFramework<COleDispatchException>([&] { c.call(m_driver); });
            // Stops here when the type is wrong, because the lines below dereference the
            // exception. The message names what was thrown instead.
            ASSERT_TRUE(caught.exception) << "thrown: " << (caught.thrown ? caught.kind : "nothing");
            EXPECT_EQ(CString(c.description), caught.exception->m_strDescription);
            EXPECT_EQ(c.code, caught.exception->m_scError);
            // An EXCEPINFO gives its error in either wCode or scode. The fake uses scode, so the
            // other one must stay 0.
            EXPECT_EQ(0, caught.exception->m_wCode);
            EXPECT_EQ(CString("FakeMediaParser"), caught.exception->m_strSource);
            break;
        }
        case Kind::Ole: {
            auto caught = CatchFramework<COleException>([&] { c.call(m_driver); });
            ASSERT_TRUE(caught.exception) << "thrown: " << (caught.thrown ? caught.kind : "nothing");
            EXPECT_EQ(c.code, caught.exception->m_sc) << std::hex << caught.exception->m_sc;
            break;
        }
        case Kind::Memory: {
            auto caught = CatchFramework<CMemoryException>([&] { c.call(m_driver); });
            // For this kind the type is the whole answer; the row's code is not compared.
            EXPECT_TRUE(caught.exception) << "thrown: " << (caught.thrown ? caught.kind : "nothing");
            break;
        }
        case Kind::InvalidArg: {
            auto caught = CatchFramework<CInvalidArgException>([&] { c.call(m_driver); });
            EXPECT_TRUE(caught.exception) << "thrown: " << (caught.thrown ? caught.kind : "nothing");
            // Tells a refusal by the driver from one by the component: a call that had reached the
            // fake would have left a line in the log, which was cleared before the script ran.
            EXPECT_EQ("", m_fake.LogText());
            break;
        }
        }
    }
}

// The missing interface has to surface as a COleException carrying E_POINTER, the same type that
// failed calls use, so callers need no separate check.
TEST(DispatchDriverEmpty, ACallWithoutAnInterfaceThrowsRatherThanCrashes) {
    COleDispatchDriver driver;
    long state = 0;
    auto caught = CatchFramework<COleException>([&] { driver.GetProperty(kDispState, VT_I4, &state); });
    ASSERT_TRUE(caught.exception);
    EXPECT_EQ(E_POINTER, caught.exception->m_sc);
}

}  // namespace
}  // namespace lvptest
