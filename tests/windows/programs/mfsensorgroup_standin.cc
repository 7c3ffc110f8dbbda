// A stand-in mfsensorgroup.dll for the camera source's tests under Wine, and for nothing else.
//
// Windows 10 and later have mfsensorgroup.dll; Wine 8 has none, so Wine refuses to load the
// camera source at all (ERROR_MOD_NOT_FOUND for its load-time import of the sensor-profile
// functions). This library lies beside the test's loader, where Windows' search for a library's
// imports looks first, and exports those two functions. Their profile and collection do what the
// documentation of IMFSensorProfile and IMFSensorProfileCollection says of the methods that the
// camera source and its test call: a profile's identifier and the filters added to its streams,
// a collection's profiles by index. What only the Frame Server asks of a profile (matching a
// media type against its filters, blocked controls, finding and removing profiles) is not here:
// those methods answer E_NOTIMPL or do nothing.
//
// Two more exports serve the test alone: the filters that a profile holds (the interface has no
// method that reads them back), and a failure for the collection function to answer, so that a
// failed activation can be followed.
#include <windows.h>

#include <mferror.h>
#include <mfidl.h>
#if __has_include(<sdk_additions/mfidl.h>)
#include <sdk_additions/mfidl.h>
#endif

#include <atomic>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the test's export asks a profile for, to know that it is one of this library's.
// {6B1F2C7E-93A4-4D0B-8E55-2C71A0F4D913}
constexpr GUID kStandinProfile = {
    0x6B1F2C7E, 0x93A4, 0x4D0B, {0x8E, 0x55, 0x2C, 0x71, 0xA0, 0xF4, 0xD9, 0x13}};

std::atomic<HRESULT> collectionFailure{S_OK};

// An object with one interface and an atomic reference count.
template <class Interface>
class Object : public Interface {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == __uuidof(Interface) || Answers(iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    virtual ~Object() = default;
    virtual bool Answers(REFIID) const { return false; }

  private:
    std::atomic<ULONG> refs_{1};
};

class SensorProfile final : public Object<IMFSensorProfile> {
  public:
    SensorProfile(REFGUID type, UINT32 index) : id_{type, index, 0} {}

    HRESULT STDMETHODCALLTYPE GetProfileId(SENSORPROFILEID* id) override {
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddProfileFilter(UINT32 stream, LPCWSTR filter) override {
        if (!filter) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        filters_.emplace_back(stream, filter);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(UINT32, IMFMediaType*, BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AddBlockedControl(LPCWSTR) override { return E_NOTIMPL; }

    // Filter `index` of those added to `stream`, in the order they were added.
    bool Filter(UINT32 stream, UINT32 index, std::wstring& filter) {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& [s, f] : filters_) {
            if (s != stream) continue;
            if (index-- == 0) {
                filter = f;
                return true;
            }
        }
        return false;
    }

  private:
    bool Answers(REFIID iid) const override { return iid == kStandinProfile; }

    const SENSORPROFILEID id_;
    std::mutex mutex_;
    std::vector<std::pair<UINT32, std::wstring>> filters_;
};

class SensorProfileCollection final : public Object<IMFSensorProfileCollection> {
  public:
    ~SensorProfileCollection() override {
        for (IMFSensorProfile* profile : profiles_) profile->Release();
    }

    DWORD STDMETHODCALLTYPE GetProfileCount() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return DWORD(profiles_.size());
    }
    HRESULT STDMETHODCALLTYPE GetProfile(DWORD index, IMFSensorProfile** profile) override {
        if (!profile) return E_POINTER;
        *profile = nullptr;
        std::lock_guard<std::mutex> guard(mutex_);
        if (index >= profiles_.size()) return MF_E_INVALIDINDEX;
        *profile = profiles_[index];
        (*profile)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddProfile(IMFSensorProfile* profile) override {
        if (!profile) return E_POINTER;
        std::lock_guard<std::mutex> guard(mutex_);
        profiles_.push_back(profile);
        profile->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindProfile(SENSORPROFILEID*, IMFSensorProfile** profile) override {
        if (profile) *profile = nullptr;
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE RemoveProfileByIndex(DWORD) override {}
    void STDMETHODCALLTYPE RemoveProfile(SENSORPROFILEID*) override {}

  private:
    std::mutex mutex_;
    std::vector<IMFSensorProfile*> profiles_;  // counted
};

}  // namespace

STDAPI MFCreateSensorProfile(REFGUID type, UINT32 index, LPCWSTR constraints,
                             IMFSensorProfile** profile) {
    if (!profile) return E_POINTER;
    *profile = nullptr;
    // Constraints are the Frame Server's business; the camera source gives none.
    if (constraints) return E_NOTIMPL;
    auto* created = new (std::nothrow) SensorProfile(type, index);
    if (!created) return E_OUTOFMEMORY;
    *profile = created;
    return S_OK;
}

STDAPI MFCreateSensorProfileCollection(IMFSensorProfileCollection** collection) {
    if (!collection) return E_POINTER;
    *collection = nullptr;
    if (HRESULT failure = collectionFailure.load(); FAILED(failure)) return failure;
    auto* created = new (std::nothrow) SensorProfileCollection();
    if (!created) return E_OUTOFMEMORY;
    *collection = created;
    return S_OK;
}

// The test's: copies filter `index` of `stream` of one of this library's profiles, with its
// NUL, into `buffer` of `size` characters. E_INVALIDARG for a profile of anyone else;
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when the stream has no such filter;
// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) when it does not fit.
STDAPI StandinProfileFilter(IMFSensorProfile* profile, UINT32 stream, UINT32 index, LPWSTR buffer,
                            UINT32 size) {
    if (!profile || !buffer) return E_POINTER;
    IMFSensorProfile* ours = nullptr;
    if (FAILED(profile->QueryInterface(kStandinProfile, reinterpret_cast<void**>(&ours))))
        return E_INVALIDARG;
    std::wstring filter;
    bool found = static_cast<SensorProfile*>(ours)->Filter(stream, index, filter);
    ours->Release();
    if (!found) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    if (filter.size() >= size) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::wmemcpy(buffer, filter.c_str(), filter.size() + 1);
    return S_OK;
}

// The test's: from now on MFCreateSensorProfileCollection answers `failure` (S_OK: it works).
STDAPI StandinFailProfileCollections(HRESULT failure) {
    collectionFailure.store(failure);
    return S_OK;
}
