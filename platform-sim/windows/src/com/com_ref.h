// The platform's one holder of a COM reference: it holds one reference to an object and
// releases it when it goes. (Tests and benchmarks use winrt::com_ptr from the public headers.)
#pragma once

#include <utility>

namespace sim::com {

template <typename T>
class Ref {
  public:
    Ref() = default;
    Ref(T* p) : p_(p) {  // adds a reference
        if (p_) p_->AddRef();
    }
    // Takes over a reference the caller already owns.
    static Ref adopt(T* p) {
        Ref r;
        r.p_ = p;
        return r;
    }
    Ref(const Ref& o) : Ref(o.p_) {}
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { reset(); }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands the reference to the caller.
    T* detach() { return std::exchange(p_, nullptr); }
    T** put() {
        reset();
        return &p_;
    }

  private:
    T* p_ = nullptr;
};

}  // namespace sim::com
