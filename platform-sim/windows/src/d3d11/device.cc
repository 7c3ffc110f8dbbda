// D3D11CreateDevice, the device and its immediate context.
#include "device.h"

#include <windows.h>

#include <algorithm>

#include "../dxgi/adapters.h"
#include "../dxgi/factory.h"
#include "../kernel/objects.h"

namespace {
// Fault points that SIM_FAULT checks at the start of Map, VideoProcessorBlt and D3D11CreateDevice;
// each one fails with an HRESULT.
const sim::FaultPointOf<HRESULT> kID3D11DeviceContextMap{"ID3D11DeviceContext::Map",
                                                         sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kID3D11VideoContextVideoProcessorBlt{
    "ID3D11VideoContext::VideoProcessorBlt", sim::FailsWith::HResult};
const sim::FaultPointOf<HRESULT> kD3D11CreateDevice{"D3D11CreateDevice", sim::FailsWith::HResult};
}  // namespace

namespace sim::d3d11 {
namespace {

// Any creation flag outside this set makes D3D11CreateDevice return E_INVALIDARG, in the same
// check as a wrong SDK version.
constexpr UINT kKnownFlags = D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_DEBUG |
                             D3D11_CREATE_DEVICE_SWITCH_TO_REF |
                             D3D11_CREATE_DEVICE_PREVENT_INTERNAL_THREADING_OPTIMIZATIONS |
                             D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_DEBUGGABLE |
                             D3D11_CREATE_DEVICE_PREVENT_ALTERING_LAYER_SETTINGS_FROM_REGISTRY |
                             D3D11_CREATE_DEVICE_DISABLE_GPU_TIMEOUT |
                             D3D11_CREATE_DEVICE_VIDEO_SUPPORT;

// What D3D11CreateDevice tries when it is given no list.
constexpr D3D_FEATURE_LEVEL kDefaultLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,
                                                D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};

// Only levels 9_1 through 12_1 pass. D3D11CreateDevice rejects a caller's whole list when any
// entry fails, even if an earlier entry would have been granted.
bool knownLevel(D3D_FEATURE_LEVEL level) {
    switch (level) {
        case D3D_FEATURE_LEVEL_9_1:
        case D3D_FEATURE_LEVEL_9_2:
        case D3D_FEATURE_LEVEL_9_3:
        case D3D_FEATURE_LEVEL_10_0:
        case D3D_FEATURE_LEVEL_10_1:
        case D3D_FEATURE_LEVEL_11_0:
        case D3D_FEATURE_LEVEL_11_1:
        case D3D_FEATURE_LEVEL_12_0:
        case D3D_FEATURE_LEVEL_12_1:
            return true;
    }
    return false;
}

// A fold over the interface types: true when iid matches any of them. With the single type
// argument used below, it is just implements<I>.
template <typename... I>
bool implementsAny(REFIID iid) {
    return (com::detail::implements<I>(iid) || ...);
}

}  // namespace

// With protection on, the call holds the device's recursive mutex for its whole life. The same
// thread can therefore nest calls, or call after Enter, without deadlock.
ContextCall::ContextCall(Device& device) : device_(device) {
    if (device.multithreadProtected()) {
        lock_ = std::unique_lock<std::recursive_mutex>(device.lock());
        return;
    }
    // Without protection, the call claims the context by swapping the empty id for its own. If the
    // same thread nests a call, it finds its own id already stored, so it neither journals nor
    // takes the claim.
    std::thread::id none{}, self = std::this_thread::get_id();
    if (device.contextThread().compare_exchange_strong(none, self)) {
        counted_ = true;
    } else if (none != self) {
        journal("d3d11", {{"event", "concurrent-context-call"},
                          {"error",
                           "immediate context used by two threads without "
                           "multithread protection"}});
    }
}

// Only the call that took the claim gives it back. A nested call therefore cannot clear the claim
// before the outer call ends.
ContextCall::~ContextCall() {
    if (counted_) device_.contextThread().store(std::thread::id{});
}

// The cast requires the pointer to be this family's Device.
void onImmediateContext(ID3D11Device* device, const std::function<void()>& work) {
    ContextCall call(*static_cast<Device*>(device));
    work();
}

// ---- device ---------------------------------------------------------------------------------

Device::Device(IDXGIAdapter1* adapter, int adapterIndex, D3D_FEATURE_LEVEL level, UINT flags,
               bool video)
    : adapter_(adapter),
      adapterIndex_(adapterIndex),
      level_(level),
      flags_(flags),
      video_(video),
      context_(*this) {
    // The device keeps a reference to its adapter until its destructor. D3D11CreateDevice drops
    // its own reference right after creating the device.
    adapter_->AddRef();
}

Device::~Device() {
    adapter_->Release();
}

HRESULT Device::QueryInterface(REFIID iid, void** out) {
    // An adapter without video support has no video device.
    if (!video_ && iid == IID_ID3D11VideoDevice) {
        // The out pointer is cleared when one was given. A null out gives E_POINTER rather than
        // E_NOINTERFACE.
        if (out) *out = nullptr;
        return out ? E_NOINTERFACE : E_POINTER;
    }
    return Object::QueryInterface(iid, out);
}

HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                const D3D11_SUBRESOURCE_DATA* initial, ID3D11Texture2D** texture) {
    return createTexture2D(this, desc, initial, texture);
}

void Device::GetImmediateContext(ID3D11DeviceContext** context) {
    if (!context) return;
    // AddRef on the context lands on the device. The caller's reference therefore keeps the whole
    // device alive.
    context_.AddRef();
    *context = &context_;
}

// The device's parent is its adapter, so the query and its reference counting are left to the
// adapter.
HRESULT Device::GetParent(REFIID riid, void** parent) {
    return adapter_->QueryInterface(riid, parent);
}

HRESULT Device::GetAdapter(IDXGIAdapter** adapter) {
    // A null pointer gives E_INVALIDARG, not E_POINTER.
    if (!adapter) return E_INVALIDARG;
    adapter_->AddRef();
    *adapter = adapter_;
    return S_OK;
}

// ---- immediate context ----------------------------------------------------------------------

HRESULT ImmediateContext::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown is answered with the ID3D11DeviceContext base.
    if (iid == IID_IUnknown || implementsAny<ID3D11DeviceContext>(iid)) {
        *out = static_cast<ID3D11DeviceContext*>(this);
    } else if (implementsAny<ID3D11VideoContext>(iid)) {
        *out = static_cast<ID3D11VideoContext*>(this);
    } else if (implementsAny<ID3D11Multithread>(iid)) {
        *out = static_cast<ID3D11Multithread*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // Every successful query adds one reference, which is counted on the device.
    AddRef();
    return S_OK;
}

// The context has no count of its own, so it lives exactly as long as the device.
ULONG ImmediateContext::AddRef() {
    return device_.AddRef();
}
ULONG ImmediateContext::Release() {
    return device_.Release();
}

void ImmediateContext::GetDevice(ID3D11Device** device) {
    if (!device) return;
    device_.AddRef();
    *device = &device_;
}

HRESULT ImmediateContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type,
                              UINT flags, D3D11_MAPPED_SUBRESOURCE* mapped) {
    // The ContextCall covers the fault point, every check and the return of the pointer.
    ContextCall call(device_);
    SIM_FAULT(kID3D11DeviceContextMap);
    Texture* texture = textureOf(resource);
    // Only subresource 0 can be mapped, and flags must be zero or DO_NOT_WAIT alone.
    if (!texture || subresource != 0 || !mapped || (flags & ~UINT(D3D11_MAP_FLAG_DO_NOT_WAIT)))
        return E_INVALIDARG;
    const auto& desc = texture->desc();
    // READ_WRITE sets both read and write. WRITE_DISCARD and WRITE_NO_OVERWRITE set neither, so a
    // staging texture refuses them.
    bool read = type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE;
    bool write = type == D3D11_MAP_WRITE || type == D3D11_MAP_READ_WRITE;
    bool allowed = false;
    if (desc.Usage == D3D11_USAGE_STAGING) {
        // Every access the map type asks for must be in CPUAccessFlags. For example, READ_WRITE on
        // a staging texture with only CPU_ACCESS_READ fails on the write term.
        allowed = (read || write) && (!read || (desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ)) &&
                  (!write || (desc.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE));
    } else if (desc.Usage == D3D11_USAGE_DYNAMIC) {
        // Dynamic textures take only the two write-only types. Default and immutable textures are
        // never mappable.
        allowed = type == D3D11_MAP_WRITE_DISCARD || type == D3D11_MAP_WRITE_NO_OVERWRITE;
    }
    // A resource is mapped once at a time.
    if (!allowed || texture->mapped.exchange(true)) return E_INVALIDARG;
    // The caller gets a pointer straight into the surface memory, so nothing is copied at Unmap.
    auto& memory = texture->memory();
    mapped->pData = memory.bytes.data();
    mapped->RowPitch = texture->rowPitch();
    // DepthPitch is the whole buffer, the one slice of a 2-D texture.
    mapped->DepthPitch = UINT(memory.bytes.size());
    return S_OK;
}

void ImmediateContext::Unmap(ID3D11Resource* resource, UINT subresource) {
    ContextCall call(device_);
    Texture* texture = textureOf(resource);
    // The flag is cleared without checking that it was set, so an Unmap without a Map is silent.
    if (texture && subresource == 0) texture->mapped = false;
}

namespace {
// Formats whose bits CopyResource may move between each other: one typeless family.
int formatFamily(DXGI_FORMAT format) {
    // Formats outside the two 8-bit four-channel families each get their own number, 100 plus the
    // enum value, so they match only themselves. For example, R8G8B8A8_UNORM_SRGB and
    // R8G8B8A8_TYPELESS both give 1 and may copy, while R8G8B8A8_UNORM and B8G8R8A8_UNORM give 1
    // and 2 and may not.
    switch (format) {
        case DXGI_FORMAT_R8G8B8A8_TYPELESS:
        case DXGI_FORMAT_R8G8B8A8_UNORM:
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
            return 1;
        case DXGI_FORMAT_B8G8R8A8_TYPELESS:
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
            return 2;
        default:
            return 100 + int(format);
    }
}
}  // namespace

void ImmediateContext::CopyResource(ID3D11Resource* dstResource, ID3D11Resource* srcResource) {
    ContextCall call(device_);
    Texture* dst = textureOf(dstResource);
    Texture* src = textureOf(srcResource);
    // An invalid copy is dropped, as the runtime drops it (the debug layer would say why).
    if (!dst || !src || dst == src) return;
    const auto& d = dst->desc();
    const auto& s = src->desc();
    // Any mismatch drops the copy without a word, since the method returns nothing.
    if (d.Width != s.Width || d.Height != s.Height || d.MipLevels != s.MipLevels ||
        d.ArraySize != s.ArraySize || d.SampleDesc.Count != s.SampleDesc.Count ||
        formatFamily(d.Format) != formatFamily(s.Format)) {
        return;
    }
    // The mapped check keeps memory handed out by Map from changing under the caller.
    if (d.Usage == D3D11_USAGE_IMMUTABLE || dst->mapped || src->mapped) return;
    // scoped_lock takes both mutexes without deadlock, whatever order a concurrent copy uses. dst
    // and src were checked to differ above.
    std::scoped_lock lock(dst->memory().mutex, src->memory().mutex);
    // The whole source buffer is copied over the start of the destination. Equal sizes rest on the
    // matching descriptions checked above.
    std::copy(src->memory().bytes.begin(), src->memory().bytes.end(), dst->memory().bytes.begin());
}

void ImmediateContext::Flush() {}  // the simulated GPU finishes every command when it is given

D3D11_DEVICE_CONTEXT_TYPE ImmediateContext::GetType() {
    return D3D11_DEVICE_CONTEXT_IMMEDIATE;
}

void ImmediateContext::VideoProcessorSetOutputColorSpace(
    ID3D11VideoProcessor* processor, const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* space) {
    ContextCall call(device_);
    // A null processor or colour space makes the call do nothing, as do the other setters below.
    if (processor && space) setOutputColorSpace(processor, *space);
}

void ImmediateContext::VideoProcessorSetStreamColorSpace(
    ID3D11VideoProcessor* processor, UINT stream, const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* space) {
    ContextCall call(device_);
    if (processor && space) setStreamColorSpace(processor, stream, *space);
}

void ImmediateContext::VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor* processor,
                                                                 UINT stream, BOOL enable) {
    ContextCall call(device_);
    if (processor) setStreamAutoProcessing(processor, stream, enable != FALSE);
}

HRESULT ImmediateContext::VideoProcessorBlt(ID3D11VideoProcessor* processor,
                                            ID3D11VideoProcessorOutputView* view, UINT,
                                            UINT streamCount,
                                            const D3D11_VIDEO_PROCESSOR_STREAM* streams) {
    ContextCall call(device_);
    SIM_FAULT(kID3D11VideoContextVideoProcessorBlt);
    // Lives until videoBlt returns.
    sim::DeviceWork work;
    return videoBlt(device_, processor, view, streamCount, streams);
}

void ImmediateContext::Enter() {
    // Enter and Leave use the same recursive mutex that ContextCall takes. A thread inside Enter
    // therefore blocks other threads' protected context calls until it calls Leave.
    device_.Enter();
}
void ImmediateContext::Leave() {
    device_.Leave();
}
BOOL ImmediateContext::SetMultithreadProtected(BOOL on) {
    // Returns the previous state, from the device's exchange.
    return device_.SetMultithreadProtected(on);
}
BOOL ImmediateContext::GetMultithreadProtected() {
    return device_.GetMultithreadProtected();
}

}  // namespace sim::d3d11

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                          UINT flags, const D3D_FEATURE_LEVEL* levels, UINT levelCount,
                          UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* level,
                          ID3D11DeviceContext** context) {
    using namespace sim;
    // Outputs are nulled first, so every failure path leaves them null.
    if (device) *device = nullptr;
    if (context) *context = nullptr;
    SIM_FAULT(kD3D11CreateDevice);
    if (sdkVersion != D3D11_SDK_VERSION || (flags & ~d3d11::kKnownFlags)) return E_INVALIDARG;
    // With an adapter the driver type must be unknown (the adapter decides); without one it
    // must name a driver.
    if ((adapter != nullptr) != (driverType == D3D_DRIVER_TYPE_UNKNOWN)) return E_INVALIDARG;
    // SOFTWARE needs a module, and even with one it is refused below with DXGI_ERROR_UNSUPPORTED.
    if (driverType == D3D_DRIVER_TYPE_SOFTWARE && !software) return E_INVALIDARG;
    // A non-null list with a zero count is invalid. A null list means the defaults, whatever
    // levelCount says.
    if (levels ? levelCount == 0 : false) return E_INVALIDARG;
    for (UINT i = 0; levels && i < levelCount; i++) {
        if (!d3d11::knownLevel(levels[i])) return E_INVALIDARG;
    }
    // The debug layer, the reference rasteriser and the null device come with the SDK's
    // Graphics Tools, which this machine does not have.
    if ((flags & D3D11_CREATE_DEVICE_DEBUG) || driverType == D3D_DRIVER_TYPE_REFERENCE ||
        driverType == D3D_DRIVER_TYPE_NULL) {
        // These come after the argument checks, so an invalid argument reports E_INVALIDARG first.
        return DXGI_ERROR_SDK_COMPONENT_MISSING;
    }
    if (driverType == D3D_DRIVER_TYPE_SOFTWARE) return DXGI_ERROR_UNSUPPORTED;

    auto list = dxgi::adapters();
    int index = -1;
    if (adapter) {
        // An adapter that dxgi::adapterIndex does not know is an invalid argument.
        index = dxgi::adapterIndex(adapter);
        if (index < 0) return E_INVALIDARG;
    } else if (driverType == D3D_DRIVER_TYPE_HARDWARE) {
        // The default adapter: the first that EnumAdapters gives.
        if (!list.empty()) index = 0;
    } else if (driverType == D3D_DRIVER_TYPE_WARP) {
        // WARP takes the first software adapter. If there is none, index stays -1.
        for (const auto& a : list) {
            if (a.software) {
                index = a.index;
                break;
            }
        }
    }
    // Covers HARDWARE with no adapters, WARP with no software adapter, and an index past the list.
    if (index < 0 || size_t(index) >= list.size()) return DXGI_ERROR_UNSUPPORTED;
    const auto& chosen = list[size_t(index)];
    if ((flags & D3D11_CREATE_DEVICE_VIDEO_SUPPORT) && !chosen.video) return DXGI_ERROR_UNSUPPORTED;

    const D3D_FEATURE_LEVEL* tryLevels = levels ? levels : d3d11::kDefaultLevels;
    UINT tryCount = levels ? levelCount : UINT(std::size(d3d11::kDefaultLevels));
    D3D_FEATURE_LEVEL granted{};
    bool found = false;
    // The first level in list order that the adapter reaches wins, not the highest. For example,
    // with a maximum of 10_1 the defaults give 10_1, while a caller's list {9_3, 11_0} gives 9_3.
    for (UINT i = 0; i < tryCount && !found; i++) {
        if (uint32_t(tryLevels[i]) <= chosen.maxFeatureLevel) {
            granted = tryLevels[i];
            found = true;
        }
    }
    if (!found) return DXGI_ERROR_UNSUPPORTED;
    // The granted level is reported even when no device is made.
    if (level) *level = granted;
    // With neither output wanted, the call only tests support.
    if (!device && !context) return S_FALSE;

    IDXGIAdapter1* adapter1 = nullptr;
    if (adapter) {
        // A failed query leaves adapter1 null, which the check below turns into E_FAIL.
        adapter->QueryInterface(IID_PPV_ARGS(&adapter1));
    } else {
        adapter1 = dxgi::newAdapter(index);
    }
    if (!adapter1) return E_FAIL;
    auto* created = com::make<d3d11::Device>(adapter1, index, granted, flags, chosen.video);
    // The device took its own reference in its constructor, so this one is dropped at once.
    adapter1->Release();
    journal("d3d11", {{"event", "device"},
                      {"adapter", index},
                      {"description", toUtf8(chosen.description)},
                      {"featureLevel", uint32_t(granted)},
                      {"flags", flags}});
    // The context's reference is a device reference. A caller that asks only for the context
    // therefore keeps the device alive past the Release below.
    if (context) created->GetImmediateContext(context);
    if (device) {
        *device = created;
    } else {
        created->Release();
    }
    return S_OK;
}
