// Activator: the camera's activation object. Each ActivateObject builds a new source with its
// stream; ShutdownObject shuts down the sources it built, as the activation contract asks of it.
#pragma once

#include <mfapi.h>
#include <mfidl.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "attribute_store.h"

class Activator final : public AttributeStore<IMFActivate> {
  public:
    Activator();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE ActivateObject(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE ShutdownObject() override;
    HRESULT STDMETHODCALLTYPE DetachObject() override;

  private:
    ~Activator();
    std::atomic<ULONG> refs_{1};
    std::mutex builtMutex_;
    std::vector<winrt::com_ptr<IMFMediaSource>> built_;
};
