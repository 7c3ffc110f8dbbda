// The Direct3D 11 device, its immediate context and its 2-D textures, shared by the device,
// texture and video processor files of this family.
#pragma once

#include <d3d11_4.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "../com/com_object.h"
#include "model/surfaces.h"

namespace sim::d3d11 {

class Device;

// The device's multithread protection: while it is on, every call on the immediate context
// holds the device's lock. While it is off, the immediate context is not made for two threads:
// a call that begins while another thread's call runs is journaled as an error.
class ContextCall {
  public:
    explicit ContextCall(Device& device);
    ~ContextCall();
    ContextCall(const ContextCall&) = delete;
    ContextCall& operator=(const ContextCall&) = delete;

  private:
    Device& device_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool counted_ = false;
};

// Work that the device's own engines do through its immediate context for another family (a
// hardware encoder reading its input picture): it is a context call for as long as `work` runs,
// so it waits for the device's lock when multithread protection is on and is journaled as an
// error when it overlaps another thread's call while it is off.
void onImmediateContext(ID3D11Device* device, const std::function<void()>& work);

// The immediate context. It lives inside the device and shares its reference count, as the
// immediate context does on Windows.
class ImmediateContext : public ID3D11DeviceContext,
                         public ID3D11VideoContext,
                         public ID3D11Multithread {
  public:
    explicit ImmediateContext(Device& device) : device_(device) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;

    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type,
                                  UINT flags, D3D11_MAPPED_SUBRESOURCE* mapped) override;
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) override;
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* dst, ID3D11Resource* src) override;
    void STDMETHODCALLTYPE Flush() override;
    D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() override;

    void STDMETHODCALLTYPE VideoProcessorSetOutputColorSpace(
        ID3D11VideoProcessor* processor, const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* space) override;
    void STDMETHODCALLTYPE
    VideoProcessorSetStreamColorSpace(ID3D11VideoProcessor* processor, UINT stream,
                                      const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* space) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamAutoProcessingMode(
        ID3D11VideoProcessor* processor, UINT stream, BOOL enable) override;
    HRESULT STDMETHODCALLTYPE VideoProcessorBlt(
        ID3D11VideoProcessor* processor, ID3D11VideoProcessorOutputView* view, UINT outputFrame,
        UINT streamCount, const D3D11_VIDEO_PROCESSOR_STREAM* streams) override;

    void STDMETHODCALLTYPE Enter() override;
    void STDMETHODCALLTYPE Leave() override;
    BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL on) override;
    BOOL STDMETHODCALLTYPE GetMultithreadProtected() override;

  private:
    Device& device_;
};

class Device : public com::Object<ID3D11Device, IDXGIDevice, ID3D11Multithread, ID3D11VideoDevice> {
  public:
    Device(IDXGIAdapter1* adapter, int adapterIndex, D3D_FEATURE_LEVEL level, UINT flags,
           bool video);
    ~Device() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    using Object::QueryInterface;

    // ID3D11Device
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                              const D3D11_SUBRESOURCE_DATA* initial,
                                              ID3D11Texture2D** texture) override;
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return level_; }
    UINT STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return S_OK; }
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) override;

    // IDXGIDevice
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** adapter) override;

    // ID3D11Multithread
    void STDMETHODCALLTYPE Enter() override { lock_.lock(); }
    void STDMETHODCALLTYPE Leave() override { lock_.unlock(); }
    BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL on) override {
        return protected_.exchange(on != FALSE) ? TRUE : FALSE;
    }
    BOOL STDMETHODCALLTYPE GetMultithreadProtected() override {
        return protected_.load() ? TRUE : FALSE;
    }

    // ID3D11VideoDevice (video.cc)
    HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator,
                                                   UINT rateConversion,
                                                   ID3D11VideoProcessor** processor) override;
    HRESULT STDMETHODCALLTYPE CreateVideoProcessorInputView(
        ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
        const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc,
        ID3D11VideoProcessorInputView** view) override;
    HRESULT STDMETHODCALLTYPE CreateVideoProcessorOutputView(
        ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
        const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc,
        ID3D11VideoProcessorOutputView** view) override;
    HRESULT STDMETHODCALLTYPE
    CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
                                   ID3D11VideoProcessorEnumerator** enumerator) override;

    ImmediateContext& context() { return context_; }
    bool multithreadProtected() const { return protected_.load(); }
    std::recursive_mutex& lock() { return lock_; }
    // The thread inside an unprotected immediate-context call, if any.
    std::atomic<std::thread::id>& contextThread() { return contextThread_; }

  private:
    IDXGIAdapter1* adapter_;
    int adapterIndex_;
    D3D_FEATURE_LEVEL level_;
    UINT flags_;
    bool video_;
    std::recursive_mutex lock_;
    std::atomic<bool> protected_{false};
    std::atomic<std::thread::id> contextThread_{};
    ImmediateContext context_;
};

// A 2-D texture. Its picture is CPU memory, kept as a surface (model/surfaces.h) for other
// families.
class Texture : public com::Object<ID3D11Texture2D, IDXGISurface, IDXGIResource> {
  public:
    Texture(Device* device, const D3D11_TEXTURE2D_DESC& desc, uint32_t rowPitch,
            std::shared_ptr<model::SurfaceMemory> memory);
    ~Texture() override;

    // ID3D11DeviceChild, ID3D11Resource, ID3D11Texture2D
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;
    void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) override;
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override;
    // IDXGIObject, IDXGIDeviceSubObject, IDXGISurface, IDXGIResource
    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override;
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SURFACE_DESC* desc) override;

    Device* device() const { return device_; }
    const D3D11_TEXTURE2D_DESC& desc() const { return desc_; }
    uint32_t rowPitch() const { return rowPitch_; }
    model::SurfaceMemory& memory() { return *memory_; }
    std::atomic<bool> mapped{false};

  private:
    Device* device_;  // held
    D3D11_TEXTURE2D_DESC desc_;
    uint32_t rowPitch_;
    std::shared_ptr<model::SurfaceMemory> memory_;
};

// The texture behind a resource of ours, or null.
Texture* textureOf(IUnknown* resource);

// Checks a texture description and creates the texture (ID3D11Device::CreateTexture2D).
HRESULT createTexture2D(Device* device, const D3D11_TEXTURE2D_DESC* desc,
                        const D3D11_SUBRESOURCE_DATA* initial, ID3D11Texture2D** texture);

// Whether the video processor can read (input) or write (output) a format.
bool videoInputFormat(DXGI_FORMAT format);
bool videoOutputFormat(DXGI_FORMAT format);

// The video context's calls on a processor of ours (video.cc).
void setOutputColorSpace(ID3D11VideoProcessor* processor,
                         const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& space);
void setStreamColorSpace(ID3D11VideoProcessor* processor, UINT stream,
                         const D3D11_VIDEO_PROCESSOR_COLOR_SPACE& space);
void setStreamAutoProcessing(ID3D11VideoProcessor* processor, UINT stream, bool enable);
HRESULT videoBlt(Device& device, ID3D11VideoProcessor* processor,
                 ID3D11VideoProcessorOutputView* view, UINT streamCount,
                 const D3D11_VIDEO_PROCESSOR_STREAM* streams);

}  // namespace sim::d3d11
