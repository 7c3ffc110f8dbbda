// The camera's activation object.
#include "activator.h"

#include "camera_identity.h"
#include "media_source.h"
#include "module.h"

Activator::Activator() {
    ModuleObjectCount().fetch_add(1);
}

Activator::~Activator() {
    ModuleObjectCount().fetch_sub(1);
}

HRESULT Activator::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMFActivate || iid == IID_IMFAttributes) {
        *out = static_cast<IMFActivate*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG Activator::AddRef() {
    return refs_.fetch_add(1) + 1;
}

ULONG Activator::Release() {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

HRESULT Activator::ActivateObject(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* source = new (std::nothrow) MediaSource();
    if (!source) return E_OUTOFMEMORY;
    HRESULT hr = source->HasAttributeStore() ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        if (auto inner = Inner()) hr = inner->CopyAllItems(source);
    }
    if (SUCCEEDED(hr)) hr = source->CreateStream();
    if (SUCCEEDED(hr)) hr = source->CompleteActivation();
    if (SUCCEEDED(hr)) hr = source->QueryInterface(iid, out);
    if (FAILED(hr)) {
        source->Shutdown();
        source->Release();
        return hr;
    }
    // Kept so that ShutdownObject can end what this activator built.
    winrt::com_ptr<IMFMediaSource> kept;
    kept.copy_from(static_cast<IMFMediaSource*>(source));
    {
        std::lock_guard<std::mutex> guard(builtMutex_);
        built_.push_back(std::move(kept));
    }
    source->Release();
    return S_OK;
}

HRESULT Activator::ShutdownObject() {
    std::vector<winrt::com_ptr<IMFMediaSource>> built;
    {
        std::lock_guard<std::mutex> guard(builtMutex_);
        built.swap(built_);
    }
    // A source its owner already shut down answers MF_E_SHUTDOWN; that is no failure here.
    for (auto& source : built) source->Shutdown();
    return S_OK;
}

HRESULT Activator::DetachObject() {
    std::vector<winrt::com_ptr<IMFMediaSource>> built;
    {
        std::lock_guard<std::mutex> guard(builtMutex_);
        built.swap(built_);
    }
    return S_OK;
}
