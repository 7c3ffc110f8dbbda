// The camera's activation object.
#include "activator.h"

#include "camera_identity.h"
#include "media_source.h"

Activator::Activator() = default;

Activator::~Activator() = default;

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
    // Kept so that ShutdownObject can end what this activator built and its owner left running;
    // the source's own Shutdown lets go of it here.
    IMFMediaSource* self = static_cast<IMFMediaSource*>(source);
    source->WhenShutDown([built = std::weak_ptr<Built>(built_), self] {
        auto list = built.lock();
        if (!list) return;
        winrt::com_ptr<IMFMediaSource> gone;
        {
            std::lock_guard<std::mutex> guard(list->mutex);
            auto& s = list->sources;
            for (auto it = s.begin(); it != s.end(); ++it) {
                if (it->get() != self) continue;
                gone = std::move(*it);
                s.erase(it);
                break;
            }
        }
    });
    winrt::com_ptr<IMFMediaSource> kept;
    kept.copy_from(self);
    {
        std::lock_guard<std::mutex> guard(built_->mutex);
        built_->sources.push_back(std::move(kept));
    }
    source->Release();
    return S_OK;
}

std::vector<winrt::com_ptr<IMFMediaSource>> Activator::TakeBuilt() {
    std::vector<winrt::com_ptr<IMFMediaSource>> taken;
    std::lock_guard<std::mutex> guard(built_->mutex);
    taken.swap(built_->sources);
    return taken;
}

HRESULT Activator::ShutdownObject() {
    for (auto& source : TakeBuilt()) source->Shutdown();
    return S_OK;
}

HRESULT Activator::DetachObject() {
    TakeBuilt();
    return S_OK;
}
