// The C++/WinRT projection's base: hstring, hresult and hresult_error, com_ptr, the projected
// IUnknown and IInspectable, guid_of, TimeSpan, event tokens and the ABI helpers.
//
// Projected types hold one reference to an ABI interface (an IInspectable-derived COM interface)
// and call it, turning failed HRESULTs into hresult_error. A projected type names its default
// ABI interface as `sim_abi`, and a runtime class its class name as `sim_class_name`, privately:
// the projection reads them through impl::projection alone, as it reads the ABI pointer that a
// projected object holds, so code written against C++/WinRT cannot use them.
#pragma once
#pragma GCC system_header

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <type_traits>
#include <utility>

#include "../activation.h"
#include "../inspectable.h"
#include "../roapi.h"

namespace winrt {

// ---- strings --------------------------------------------------------------------------------

class hstring {
  public:
    hstring() = default;
    hstring(const wchar_t* text) : text_(text ? text : L"") {}
    hstring(std::wstring_view text) : text_(text) {}
    hstring(const std::wstring& text) : text_(text) {}
    const wchar_t* c_str() const noexcept { return text_.c_str(); }
    const wchar_t* data() const noexcept { return text_.data(); }
    uint32_t size() const noexcept { return uint32_t(text_.size()); }
    bool empty() const noexcept { return text_.empty(); }
    operator std::wstring_view() const noexcept { return text_; }
    auto begin() const noexcept { return text_.begin(); }
    auto end() const noexcept { return text_.end(); }
    friend bool operator==(const hstring& a, const hstring& b) { return a.text_ == b.text_; }
    friend bool operator==(const hstring& a, const wchar_t* b) { return a.text_ == (b ? b : L""); }
    friend bool operator<(const hstring& a, const hstring& b) { return a.text_ < b.text_; }

  private:
    std::wstring text_;
};

// UTF-8 conversions. Wide text that came through UTF-16 may hold surrogate pairs; they become
// one code point.
__attribute__((visibility("default"))) std::string to_string(std::wstring_view text);
__attribute__((visibility("default"))) hstring to_hstring(std::string_view text);
inline hstring to_hstring(int32_t value) {
    return hstring(std::to_wstring(value));
}
inline hstring to_hstring(uint32_t value) {
    return hstring(std::to_wstring(value));
}
inline hstring to_hstring(int64_t value) {
    return hstring(std::to_wstring(value));
}
inline hstring to_hstring(uint64_t value) {
    return hstring(std::to_wstring(value));
}

// ---- array views ----------------------------------------------------------------------------

// A borrowed run of values, as the projection passes arrays in.
template <typename T>
class array_view {
  public:
    using value_type = std::remove_cv_t<T>;
    array_view() noexcept = default;
    array_view(T* data, uint32_t size) noexcept : data_(data), size_(size) {}
    array_view(std::initializer_list<value_type> values) noexcept
        : data_(values.begin()), size_(uint32_t(values.size())) {}
    template <typename C, typename = decltype(std::declval<C&>().data()),
              typename = decltype(std::declval<C&>().size())>
    array_view(C& container) noexcept
        : data_(container.data()), size_(uint32_t(container.size())) {}
    template <size_t N>
    array_view(T (&values)[N]) noexcept : data_(values), size_(uint32_t(N)) {}
    T* data() const noexcept { return data_; }
    uint32_t size() const noexcept { return size_; }
    T* begin() const noexcept { return data_; }
    T* end() const noexcept { return data_ + size_; }
    T& operator[](uint32_t i) const noexcept { return data_[i]; }

  private:
    T* data_ = nullptr;
    uint32_t size_ = 0;
};

// ---- errors ---------------------------------------------------------------------------------

struct hresult {
    int32_t value = 0;
    constexpr hresult() noexcept = default;
    constexpr hresult(int32_t v) noexcept : value(v) {}
    constexpr operator int32_t() const noexcept { return value; }
};

class hresult_error {
  public:
    hresult_error() noexcept = default;
    explicit hresult_error(const hresult code) noexcept : code_(code) {}
    hresult_error(const hresult code, const hstring& message)
        : code_(code), message_(message), hasMessage_(true) {}
    hresult code() const noexcept { return code_; }
    // The description given when the error was raised, else the system's text for the code
    // with trailing white space removed.
    __attribute__((visibility("default"))) hstring message() const;
    int32_t to_abi() const noexcept { return code_; }

  private:
    hresult code_ = E_FAIL;
    hstring message_;
    bool hasMessage_ = false;
};

struct hresult_invalid_argument : hresult_error {
    hresult_invalid_argument() noexcept : hresult_error(E_INVALIDARG) {}
    explicit hresult_invalid_argument(const hstring& m) : hresult_error(E_INVALIDARG, m) {}
};
struct hresult_not_implemented : hresult_error {
    hresult_not_implemented() noexcept : hresult_error(E_NOTIMPL) {}
    explicit hresult_not_implemented(const hstring& m) : hresult_error(E_NOTIMPL, m) {}
};
struct hresult_illegal_method_call : hresult_error {
    hresult_illegal_method_call() noexcept : hresult_error(E_ILLEGAL_METHOD_CALL) {}
    explicit hresult_illegal_method_call(const hstring& m)
        : hresult_error(E_ILLEGAL_METHOD_CALL, m) {}
};
struct hresult_no_interface : hresult_error {
    hresult_no_interface() noexcept : hresult_error(E_NOINTERFACE) {}
};

[[noreturn]] inline void throw_hresult(const hresult code) {
    throw hresult_error(code);
}

inline void check_hresult(const hresult code) {
    if (code < 0) throw_hresult(code);
}

inline void check_bool(bool ok) {
    if (!ok) throw_hresult(E_FAIL);
}

// The HRESULT that a failure turns into when it is handed back across the ABI.
inline int32_t to_hresult() noexcept {
    try {
        throw;
    } catch (const hresult_error& e) {
        return e.to_abi();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::out_of_range&) {
        return E_BOUNDS;
    } catch (const std::invalid_argument&) {
        return E_INVALIDARG;
    } catch (...) {
        return E_FAIL;
    }
}

// ---- identifiers ----------------------------------------------------------------------------

using guid = GUID;

namespace impl {
// A method called on a null projected object: the projection reads the interface through the null
// pointer, and the process crashes. It ends here likewise, saying why first.
[[noreturn]] inline void null_object_call() noexcept {
    std::fputs("platform-sim: a Windows Runtime method was called on a null object\n", stderr);
    std::abort();
}

// The friend of every projected type: what it declares of itself and the ABI pointer it holds.
struct projection {
    template <typename T>
    static constexpr bool has_abi = requires {
        typename T::sim_abi;
    };
    template <typename T>
    struct abi {
        using type = typename T::sim_abi;
    };
    template <typename T>
    static constexpr const wchar_t* class_name() noexcept {
        return T::sim_class_name;
    }
    template <typename T>
    static auto* get(const T& object) noexcept {
        return object.sim_get();
    }
    template <typename T>
    static void** put(T& object) noexcept {
        return object.sim_put();
    }
    template <typename T>
    static auto* detach(T& object) noexcept {
        return object.sim_detach();
    }
    // The object's default ABI interface; a null object crashes.
    template <typename T>
    static auto* default_abi(const T& object) {
        return object.template sim_abi_as<typename T::sim_abi>();
    }
};
}  // namespace impl

// The identifier of a projected type's default interface, or of a classic COM interface.
template <typename T>
constexpr const guid& guid_of() noexcept {
    if constexpr (impl::projection::has_abi<T>) {
        return __uuidof(typename impl::projection::abi<T>::type);
    } else {
        return __uuidof(T);
    }
}

// ---- com_ptr --------------------------------------------------------------------------------

struct take_ownership_from_abi_t {};
inline constexpr take_ownership_from_abi_t take_ownership_from_abi{};

template <typename T>
class com_ptr {
  public:
    using type = T;
    com_ptr(std::nullptr_t = nullptr) noexcept {}
    com_ptr(T* p, take_ownership_from_abi_t) noexcept : ptr_(p) {}
    com_ptr(const com_ptr& other) noexcept : ptr_(other.ptr_) { addref(); }
    com_ptr(com_ptr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    com_ptr(const com_ptr<U>& other) noexcept : ptr_(other.get()) {
        addref();
    }
    ~com_ptr() { release(); }
    com_ptr& operator=(com_ptr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    com_ptr& operator=(std::nullptr_t) noexcept {
        release();
        return *this;
    }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    T* operator->() const noexcept { return ptr_; }
    T& operator*() const noexcept { return *ptr_; }
    T* get() const noexcept { return ptr_; }
    T** put() noexcept {
        release();
        return &ptr_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    void attach(T* p) noexcept {
        release();
        ptr_ = p;
    }
    T* detach() noexcept { return std::exchange(ptr_, nullptr); }
    void copy_from(T* p) noexcept {
        if (p) p->AddRef();
        release();
        ptr_ = p;
    }
    void copy_to(T** out) const noexcept {
        addref();
        *out = ptr_;
    }

    // QueryInterface that throws on failure (as) or gives null (try_as).
    template <typename U>
    auto as() const;
    template <typename U>
    auto try_as() const noexcept;

    // Calls a function that returns an interface through (REFIID, void**).
    template <typename F, typename... Args>
    void capture(F function, Args&&... args) {
        check_hresult(function(std::forward<Args>(args)..., guid_of<T>(), put_void()));
    }
    template <typename O, typename M, typename... Args>
    void capture(O* object, M method, Args&&... args) {
        check_hresult((object->*method)(std::forward<Args>(args)..., guid_of<T>(), put_void()));
    }

    friend bool operator==(const com_ptr& a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }
    friend bool operator==(const com_ptr& a, const com_ptr& b) noexcept { return a.ptr_ == b.ptr_; }

  private:
    void addref() const noexcept {
        if (ptr_) ptr_->AddRef();
    }
    void release() noexcept {
        if (T* p = std::exchange(ptr_, nullptr)) p->Release();
    }
    T* ptr_ = nullptr;
};

namespace Windows::Foundation {

// The projected IUnknown: one reference to an ABI object.
class IUnknown {
  public:
    IUnknown(std::nullptr_t = nullptr) noexcept {}
    IUnknown(void* abi, take_ownership_from_abi_t) noexcept : ptr_(static_cast<::IUnknown*>(abi)) {}
    IUnknown(const IUnknown& other) noexcept : ptr_(other.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    IUnknown(IUnknown&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ~IUnknown() { release(); }
    IUnknown& operator=(IUnknown other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    IUnknown& operator=(std::nullptr_t) noexcept {
        release();
        return *this;
    }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

    template <typename U>
    auto as() const;
    template <typename U>
    auto try_as() const noexcept;

    friend bool operator==(const IUnknown& a, const IUnknown& b) noexcept {
        return a.ptr_ == b.ptr_;
    }
    friend bool operator==(const IUnknown& a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }

  protected:
    friend struct impl::projection;
    // ABI access (get_abi, put_abi, ...).
    ::IUnknown* sim_get() const noexcept { return ptr_; }
    void** sim_put() noexcept {
        release();
        return reinterpret_cast<void**>(&ptr_);
    }
    ::IUnknown* sim_detach() noexcept { return std::exchange(ptr_, nullptr); }

    // Calls the default ABI interface, which the object is known to implement.
    template <typename Abi>
    Abi* sim_abi_as() const {
        if (!ptr_) impl::null_object_call();
        // The held pointer is the one QueryInterface gave for the default interface.
        return static_cast<Abi*>(static_cast<void*>(ptr_));
    }

  private:
    void release() noexcept {
        if (::IUnknown* p = std::exchange(ptr_, nullptr)) p->Release();
    }
    ::IUnknown* ptr_ = nullptr;
};

class IInspectable : public IUnknown {
  private:
    friend struct impl::projection;
    using sim_abi = ::IInspectable;

  public:
    using IUnknown::IUnknown;
};

}  // namespace Windows::Foundation

inline void* get_abi(const Windows::Foundation::IUnknown& object) noexcept {
    return impl::projection::get(object);
}
inline void** put_abi(Windows::Foundation::IUnknown& object) noexcept {
    return impl::projection::put(object);
}
inline void* detach_abi(Windows::Foundation::IUnknown& object) noexcept {
    return impl::projection::detach(object);
}
inline void attach_abi(Windows::Foundation::IUnknown& object, void* abi) noexcept {
    *impl::projection::put(object) = abi;
}
template <typename T>
void** put_abi(com_ptr<T>& object) noexcept {
    return object.put_void();
}
template <typename T>
void* get_abi(const com_ptr<T>& object) noexcept {
    return object.get();
}

namespace impl {
template <typename U>
constexpr bool is_projected = std::is_base_of_v<Windows::Foundation::IUnknown, U>;

template <typename U>
auto query(::IUnknown* object, bool throwing) {
    if constexpr (is_projected<U>) {
        U result{nullptr};
        if (object) {
            void* abi = nullptr;
            HRESULT hr = object->QueryInterface(guid_of<U>(), &abi);
            if (FAILED(hr)) {
                if (throwing) throw_hresult(hr);
            } else {
                *put_abi(result) = abi;
            }
        } else if (throwing) {
            throw_hresult(E_POINTER);
        }
        return result;
    } else {
        com_ptr<U> result;
        if (object) {
            HRESULT hr = object->QueryInterface(guid_of<U>(), result.put_void());
            if (FAILED(hr) && throwing) throw_hresult(hr);
        } else if (throwing) {
            throw_hresult(E_POINTER);
        }
        return result;
    }
}
}  // namespace impl

template <typename T>
template <typename U>
auto com_ptr<T>::as() const {
    return impl::query<U>(ptr_, true);
}
template <typename T>
template <typename U>
auto com_ptr<T>::try_as() const noexcept {
    return impl::query<U>(ptr_, false);
}

template <typename U>
auto Windows::Foundation::IUnknown::as() const {
    return impl::query<U>(ptr_, true);
}
template <typename U>
auto Windows::Foundation::IUnknown::try_as() const noexcept {
    return impl::query<U>(ptr_, false);
}

// ---- activation -----------------------------------------------------------------------------

// The activation factory of a runtime class, asked for one of its factory interfaces.
template <typename Class, typename Interface = Windows::Foundation::IInspectable>
auto get_activation_factory() {
    HSTRING name = nullptr;
    const wchar_t* text = impl::projection::class_name<Class>();
    check_hresult(WindowsCreateString(text, uint32_t(std::wcslen(text)), &name));
    if constexpr (impl::is_projected<Interface>) {
        Interface factory{nullptr};
        HRESULT hr = RoGetActivationFactory(name, guid_of<Interface>(), put_abi(factory));
        WindowsDeleteString(name);
        check_hresult(hr);
        return factory;
    } else {
        com_ptr<Interface> factory;
        HRESULT hr = RoGetActivationFactory(name, guid_of<Interface>(), factory.put_void());
        WindowsDeleteString(name);
        check_hresult(hr);
        return factory;
    }
}

namespace impl {
// A runtime class's default constructor: its factory's ActivateInstance.
template <typename Class>
Class activate_instance() {
    auto factory = get_activation_factory<Class, ::IActivationFactory>();
    ::IInspectable* instance = nullptr;
    check_hresult(factory->ActivateInstance(&instance));
    Class object{nullptr};
    HRESULT hr = instance->QueryInterface(guid_of<Class>(), put_abi(object));
    instance->Release();
    check_hresult(hr);
    return object;
}
}  // namespace impl

inline void init_apartment() {
    check_hresult(RoInitialize(RO_INIT_MULTITHREADED));
}
inline void uninit_apartment() noexcept {
    RoUninitialize();
}

// An HSTRING handed out by a method, as projected text (the HSTRING is freed).
namespace impl {
inline hstring take_hstring(HSTRING h) {
    uint32_t length = 0;
    const wchar_t* raw = WindowsGetStringRawBuffer(h, &length);
    hstring text(std::wstring_view(raw, length));
    WindowsDeleteString(h);
    return text;
}
// An HSTRING for an argument; the caller frees it.
inline HSTRING make_hstring(std::wstring_view text) {
    HSTRING h = nullptr;
    check_hresult(WindowsCreateString(text.data(), uint32_t(text.size()), &h));
    return h;
}
}  // namespace impl

namespace Windows::Foundation {
// 100-nanosecond ticks.
using TimeSpan = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
}  // namespace Windows::Foundation

// ---- events ---------------------------------------------------------------------------------

struct event_token {
    int64_t value = 0;
    explicit operator bool() const noexcept { return value != 0; }
    friend bool operator==(event_token a, event_token b) noexcept { return a.value == b.value; }
};

}  // namespace winrt
