// Owning holder of one COM interface pointer: empty, or holding one reference that it releases.
#pragma once

#include "core/Exceptions.h"
#include "core/LogError.h"

#include <com/unknown.h>

template <class T> class CComInterfacePointer {
public:
    // Takes over the reference the caller holds; adds none.
    CComInterfacePointer(T* pointer = nullptr) : m_pointer(pointer) {}
    ~CComInterfacePointer() { Release(); }

    // Two holders of one reference would release it twice.
    CComInterfacePointer(const CComInterfacePointer&) = delete;
    CComInterfacePointer& operator=(const CComInterfacePointer&) = delete;

    T* operator->() const { return m_pointer; }
    operator T*() const { return m_pointer; }

    // The out parameter of QueryInterface, CoCreateInstance and the like: only an empty holder may be filled,
    // so that no held reference is overwritten and lost.
    T** operator&() {
        TRACE_CALL("CComInterfacePointer::operator&\n");
        if (m_pointer) {
            TRACE_ERROR("CComInterfacePointer::operator& -> the holder is not empty\n");
            throw CComInterfacePointerException();
        }
        return &m_pointer;
    }

    void Attach(T* pointer) {
        TRACE_CALL("CComInterfacePointer::Attach\n");
        if (m_pointer) {
            TRACE_ERROR("CComInterfacePointer::Attach -> the holder is not empty\n");
            throw CComInterfacePointerException();
        }
        m_pointer = pointer;
    }

    void Release() {
        if (m_pointer) {
            T* pointer = m_pointer;
            m_pointer = nullptr;
            pointer->Release();
        }
    }

private:
    T* m_pointer;
};
