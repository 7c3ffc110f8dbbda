#include <windows.h>
#include <winrt/Windows.Foundation.h>
#include <winrt/base.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "../com/com_object.h"
#include "../winrt/activation.h"
#include "platform_sim/control.h"
#include "test_util.h"

// Interfaces of the test's own, declared as the platform's headers declare theirs.
#include <sim/interfaces_begin.h>

namespace {
using namespace winrt;
using winrt::Windows::Foundation::IAsyncOperation;
using winrt::Windows::Foundation::IInspectable;
using winrt::Windows::Foundation::TypedEventHandler;

// A runtime class of the test's own, with its ABI and its projection.
struct IProbeAbi : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x5E2B8A10, 0x1111, 0x4A2B, 0x90, 0x01, 0x02, 0x03, 0x04, 0x05,
                  0x06, 0x07);
    virtual HRESULT STDMETHODCALLTYPE get_Value(int32_t* value) = 0;
};
struct IOtherAbi : ::IInspectable {
    SIM_INTERFACE(::IInspectable, 0x5E2B8A10, 0x1111, 0x4A2B, 0x90, 0x01, 0x02, 0x03, 0x04, 0x05,
                  0x06, 0x08);
};
#include <sim/interfaces_end.h>

class Probe : public IInspectable {
  private:
    friend struct winrt::impl::projection;
    using sim_abi = IProbeAbi;
    static constexpr const wchar_t* sim_class_name = L"Test.Probe";

  public:
    using IInspectable::IInspectable;
    int32_t Value() const {
        int32_t v = 0;
        check_hresult(sim_abi_as<IProbeAbi>()->get_Value(&v));
        return v;
    }
};

struct ProbeObject : sim::com::Object<IProbeAbi> {
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Value(int32_t* value) override {
        if (fail) return E_ILLEGAL_METHOD_CALL;
        *value = 42;
        return S_OK;
    }
    bool fail = false;
};

Probe MakeProbe(ProbeObject** raw = nullptr) {
    auto* object = sim::com::make<ProbeObject>();
    if (raw) *raw = object;
    Probe p{nullptr};
    *put_abi(p) = static_cast<IProbeAbi*>(object);
    return p;
}

// Strings are UTF-16: the character beyond U+FFFF is two units of the hstring and of the
// HSTRING, and an HSTRING of a unit above 0xFFFF is never made.
TEST(WinrtStrings, ConvertToAndFromUtf8) {
    hstring h = to_hstring("caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(h.size(), 7u);
    EXPECT_EQ(std::wstring_view(h).substr(5), kWideEmoji);
    EXPECT_EQ(to_string(h), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(to_string(hstring()), "");
    EXPECT_TRUE(hstring(nullptr) == L"");

    HSTRING made = nullptr;
    ASSERT_EQ(WindowsCreateString(kWideEmoji.c_str(), 2, &made), S_OK);
    UINT32 length = 0;
    EXPECT_EQ(std::wstring(WindowsGetStringRawBuffer(made, &length)), kWideEmoji);
    EXPECT_EQ(length, 2u);
    WindowsDeleteString(made);
    const std::wstring bad = L"a" + kNotUtf16;
    EXPECT_EQ(WindowsCreateString(bad.c_str(), 2, &made), E_INVALIDARG);
    EXPECT_EQ(made, nullptr);
}

TEST(WinrtErrors, MessageIsTheDescriptionOrTheTrimmedSystemText) {
    EXPECT_EQ(to_string(hresult_error(E_FAIL).message()), "Unspecified error");
    EXPECT_EQ(to_string(hresult_error(E_ACCESSDENIED).message()), "Access is denied.");
    EXPECT_EQ(to_string(hresult_error(E_FAIL, L"No hardware GPU adapter found").message()),
              "No hardware GPU adapter found");
    EXPECT_EQ(to_string(hresult_error(int32_t(0x8BADF00D)).message()), "");
    EXPECT_EQ(hresult_error(E_FAIL).code(), E_FAIL);
    try {
        check_hresult(DXGI_ERROR_NOT_FOUND);
        FAIL() << "check_hresult did not raise";
    } catch (const hresult_error& e) {
        EXPECT_EQ(uint32_t(e.code().value), 0x887A0002u);
    }
    EXPECT_NO_THROW(check_hresult(S_FALSE));
}

TEST(WinrtProjection, CallsTheAbiAndRaisesItsFailures) {
    ProbeObject* raw = nullptr;
    int64_t live = simctl::liveComObjects();
    {
        Probe p = MakeProbe(&raw);
        EXPECT_EQ(p.Value(), 42);
        Probe copy = p;
        raw->fail = true;
        EXPECT_THROW(copy.Value(), hresult_error);
        // as<> raises for a missing interface, try_as<> gives null.
        EXPECT_FALSE(p.try_as<IOtherAbi>());
        EXPECT_THROW(p.as<IOtherAbi>(), hresult_error);
        com_ptr<IProbeAbi> abi = p.as<IProbeAbi>();
        EXPECT_EQ(static_cast<void*>(abi.get()), get_abi(p));
        IInspectable base = p;
        EXPECT_EQ(base.as<Probe>(), p);
    }
    EXPECT_EQ(simctl::liveComObjects(), live);
}

// A call on an empty object reads its interface through a null pointer: the process crashes,
// whether the object is a runtime class, an operation or a handler.
TEST(WinrtProjection, ACallOnANullObjectEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Probe{nullptr}.Value(), "called on a null object");
    EXPECT_DEATH(IAsyncOperation<int>{nullptr}.get(), "called on a null object");
    EXPECT_DEATH(IAsyncOperation<int>{nullptr}.Cancel(), "called on a null object");
    TypedEventHandler<Probe, IInspectable> handler;
    EXPECT_DEATH(handler(MakeProbe(), nullptr), "called on a null object");
}

TEST(WinrtEvents, HandlerFailuresGoBackToTheRaiser) {
    impl::event_source source;
    Probe sender = MakeProbe();
    int calls = 0;
    TypedEventHandler<Probe, IInspectable> counting([&](const Probe& s, const IInspectable& args) {
        EXPECT_EQ(s.Value(), 42);
        EXPECT_FALSE(args);
        calls++;
    });
    TypedEventHandler<Probe, IInspectable> failing(
        [](const Probe&, const IInspectable&) { throw hresult_error(E_ACCESSDENIED, L"no"); });
    event_token a = source.add(impl::projection::get(counting));
    event_token b = source.add(impl::projection::get(failing));
    EXPECT_NE(a, b);
    EXPECT_EQ(source.invoke(get_abi(sender), nullptr), E_ACCESSDENIED);
    EXPECT_EQ(calls, 1);
    source.remove(b);
    EXPECT_EQ(source.invoke(get_abi(sender), nullptr), S_OK);
    EXPECT_EQ(calls, 2);
    source.remove(a);
    EXPECT_TRUE(source.empty());
    TypedEventHandler<Probe, IInspectable> throwsOther(
        [](const Probe&, const IInspectable&) { throw std::invalid_argument("x"); });
    source.add(impl::projection::get(throwsOther));
    EXPECT_EQ(source.invoke(get_abi(sender), nullptr), E_INVALIDARG);
}

TEST(WinrtAsync, GetWaitsForTheResultOrRaisesTheFailure) {
    auto state = std::make_shared<impl::async_state<int>>();
    IAsyncOperation<int> op(state);
    EXPECT_EQ(op.Status(), Windows::Foundation::AsyncStatus::Started);
    std::thread completer([state] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state->complete(7);
    });
    EXPECT_EQ(op.get(), 7);
    completer.join();
    EXPECT_EQ(op.Status(), Windows::Foundation::AsyncStatus::Completed);
    auto failing = std::make_shared<impl::async_state<int>>();
    failing->fail(E_ACCESSDENIED, L"denied");
    try {
        IAsyncOperation<int>(failing).get();
        FAIL();
    } catch (const hresult_error& e) {
        EXPECT_EQ(e.code(), E_ACCESSDENIED);
        EXPECT_EQ(to_string(e.message()), "denied");
    }
}

TEST(WinrtActivation, FindsRegisteredFactoriesOnly) {
    ASSERT_EQ(RoInitialize(RO_INIT_MULTITHREADED), S_OK);
    static sim::winrt::ActivationFactoryRegistration reg(
        L"Test.Probe", [](REFIID iid, void** out) -> HRESULT {
            auto* object = sim::com::make<ProbeObject>();
            HRESULT hr = object->QueryInterface(iid, out);
            object->Release();
            return hr;
        });
    Probe factory = get_activation_factory<Probe, Probe>();
    EXPECT_EQ(factory.Value(), 42);
    EXPECT_THROW((get_activation_factory<Probe, IOtherAbi>()), hresult_error);
    HSTRING name = nullptr;
    ASSERT_EQ(WindowsCreateString(L"No.Such.Class", 13, &name), S_OK);
    void* f = nullptr;
    EXPECT_EQ(RoGetActivationFactory(name, IID_IUnknown, &f), REGDB_E_CLASSNOTREG);
    WindowsDeleteString(name);
    RoUninitialize();
}

TEST(WinrtActivation, NeedsAnApartmentOrTheProcesssMultithreadedOne) {
    static sim::winrt::ActivationFactoryRegistration reg(
        L"Test.Apartments", [](REFIID iid, void** out) -> HRESULT {
            auto* object = sim::com::make<ProbeObject>();
            HRESULT hr = object->QueryInterface(iid, out);
            object->Release();
            return hr;
        });
    HSTRING name = nullptr;
    ASSERT_EQ(WindowsCreateString(L"Test.Apartments", 15, &name), S_OK);
    auto activate = [name] {
        void* f = nullptr;
        HRESULT hr = RoGetActivationFactory(name, IID_IUnknown, &f);
        if (f) static_cast<IUnknown*>(f)->Release();
        return hr;
    };
    // No apartment anywhere in the process: refused, as CoCreateInstance is.
    ASSERT_FALSE(sim::com::threadInApartment());
    EXPECT_EQ(activate(), CO_E_NOTINITIALIZED);
    // While another thread keeps the multithreaded apartment, this thread belongs to it.
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    std::thread mta([&] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        std::unique_lock<std::mutex> lock(m);
        step = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 2; });
        CoUninitialize();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return step == 1; });
    }
    EXPECT_EQ(activate(), S_OK);
    {
        std::lock_guard<std::mutex> lock(m);
        step = 2;
    }
    cv.notify_all();
    mta.join();
    EXPECT_EQ(activate(), CO_E_NOTINITIALIZED);
    // Its own single-threaded apartment is enough.
    ASSERT_EQ(RoInitialize(RO_INIT_SINGLETHREADED), S_OK);
    EXPECT_EQ(activate(), S_OK);
    RoUninitialize();
    WindowsDeleteString(name);
}

}  // namespace
