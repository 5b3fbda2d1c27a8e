// ComPtr<T>: owns one reference to a COM object, like ATL's CComPtr. T may be an
// interface or a class built on ComObject (whose AddRef/Release are reached through its
// controlling IUnknown). T needs to be complete only where a reference changes hands.
#pragma once

#include "platform/com/ComTypes.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace kv::com {

namespace detail {
// The IUnknown that counts the references of `p`.
template <class T>
IUnknown* unknownOf(T* p)
{
    if constexpr (requires { p->controllingUnknown(); })
        return p->controllingUnknown();
    else
        return p;
}
}  // namespace detail

template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes a new reference.
    ComPtr(T* p) : p_(p) { addRef(); }
    ComPtr(const ComPtr& other) : p_(other.p_) { addRef(); }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    ComPtr(const ComPtr<U>& other) : p_(other.get()) { addRef(); }
    template <class U>
        requires std::is_convertible_v<U*, T*>
    ComPtr(ComPtr<U>&& other) noexcept : p_(other.detach()) {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(const ComPtr& other)
    {
        ComPtr(other).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr(std::move(other)).swap(*this);
        return *this;
    }
    ComPtr& operator=(T* p)
    {
        ComPtr(p).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t)
    {
        reset();
        return *this;
    }

    // Takes ownership of a reference the caller already holds (no AddRef).
    static ComPtr adopt(T* p)
    {
        ComPtr r;
        r.p_ = p;
        return r;
    }
    // Releases the current object and takes ownership of `p` without an AddRef.
    void attach(T* p)
    {
        reset();
        p_ = p;
    }
    // Gives up ownership of the reference without a Release.
    T* detach() noexcept { return std::exchange(p_, nullptr); }

    void reset()
    {
        if (T* old = std::exchange(p_, nullptr))
            detail::unknownOf(old)->Release();
    }
    void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // For an out-parameter that receives a new reference: releases the current one.
    T** put()
    {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    // Hands a new reference to an out-parameter (null stays null).
    HRESULT copyTo(T** out) const
    {
        if (!out)
            return E_POINTER;
        *out = p_;
        addRef();
        return S_OK;
    }

    HRESULT queryInterface(REFIID iid, void** out) const
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return p_ ? detail::unknownOf(p_)->QueryInterface(iid, out) : E_POINTER;
    }
    template <class U>
    HRESULT as(ComPtr<U>& out) const
    {
        return queryInterface(iidOf<U>(), out.putVoid());
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, const T* b) noexcept { return a.p_ == b; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }
    friend bool operator<(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ < b.p_; }

private:
    void addRef() const
    {
        if (p_)
            detail::unknownOf(p_)->AddRef();
    }

    T* p_ = nullptr;
};

}  // namespace kv::com
