// A counted interface pointer for the platform's own code and for programs on it.
#pragma once

#include <utility>

#include "com.h"

namespace kxplat {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a reference of its own.
    ComPtr(T* p) : p_(p)
    {
        if (p_)
            p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }

    // Adopts a reference the caller already owns (a creator's or an out parameter's).
    static ComPtr Adopt(T* p)
    {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset()
    {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    // For out parameters: releases what is held and gives the slot to fill.
    T** operator&()
    {
        Reset();
        return &p_;
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    operator T*() const { return p_; }

    template <class Q>
    HRESULT As(ComPtr<Q>& out) const
    {
        if (!p_)
            return E_POINTER;
        return p_->QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(&out));
    }

private:
    T* p_ = nullptr;
};

}  // namespace kxplat
