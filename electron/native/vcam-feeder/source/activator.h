// Activator: the camera's activation object. Each ActivateObject builds a new source with its
// stream; ShutdownObject shuts down the sources it built that are still running, as the
// activation contract asks of it. A source its owner shuts down is let go at once.
#pragma once

#include <mfapi.h>
#include <mfidl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "attribute_store.h"
#include "module.h"

class Activator final : private ModuleObjectReference, public AttributeStore<IMFActivate> {
  public:
    Activator();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE ActivateObject(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE ShutdownObject() override;
    HRESULT STDMETHODCALLTYPE DetachObject() override;

    // The sources built and not yet shut down. Each source keeps a weak link to it, so that its
    // Shutdown takes it out of the list whether or not the activator is still there.
    struct Built {
        std::mutex mutex;
        std::vector<winrt::com_ptr<IMFMediaSource>> sources;
    };

  private:
    ~Activator();
    std::vector<winrt::com_ptr<IMFMediaSource>> TakeBuilt();

    std::atomic<ULONG> refs_{1};
    std::shared_ptr<Built> built_ = std::make_shared<Built>();
};
