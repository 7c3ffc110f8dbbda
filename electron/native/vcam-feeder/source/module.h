// The library's process-wide records: its module handle and the count of live objects and
// server locks that DllCanUnloadNow reports.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

std::atomic<uint32_t>& ModuleObjectCount();
HMODULE CameraModuleHandle();

// One live object of the library in ModuleObjectCount, from the start of its construction to the
// end of its destruction. As an object's first base it is destroyed last, after every member and
// every other base has let go of what it held: until then the object's code may still run (a
// reference it releases can call back into it), so the library must not be unloaded before.
class ModuleObjectReference {
  protected:
    ModuleObjectReference() { ModuleObjectCount().fetch_add(1); }
    ~ModuleObjectReference() { ModuleObjectCount().fetch_sub(1); }
    ModuleObjectReference(const ModuleObjectReference&) = delete;
    ModuleObjectReference& operator=(const ModuleObjectReference&) = delete;
};

// A library object with one interface (besides IUnknown) and an atomic reference count: the
// class factory, the stream's allocator notification.
template <typename Interface>
class SingleInterfaceObject : private ModuleObjectReference, public Interface {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == __uuidof(Interface)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

  protected:
    SingleInterfaceObject() = default;
    virtual ~SingleInterfaceObject() = default;

  private:
    std::atomic<ULONG> refs_{1};
};
