// The element helpers of the collection templates: how elements are compared, hashed and serialized.
// Specialise them for an element type that needs its own.
#pragma once

#include "mfc/CArchive.h"
#include "mfc/CString.h"

#include <cstring>
#include <type_traits>

struct __POSITION {};
typedef __POSITION* POSITION;

template <class TYPE, class ARG_TYPE> BOOL CompareElements(const TYPE* pElement1, const ARG_TYPE* pElement2) {
    return *pElement1 == *pElement2;
}

template <class ARG_KEY> UINT HashKey(ARG_KEY key) {
    if constexpr (std::is_convertible_v<ARG_KEY, LPCTSTR>) {
        UINT hash = 0;
        for (LPCTSTR p = static_cast<LPCTSTR>(key); *p; ++p)
            hash = (hash << 5) + hash + static_cast<BYTE>(*p);
        return hash;
    } else if constexpr (std::is_pointer_v<ARG_KEY>) {
        return static_cast<UINT>(reinterpret_cast<UINT_PTR>(key) >> 4);
    } else {
        return static_cast<UINT>(static_cast<ULONGLONG>(key) ^ (static_cast<ULONGLONG>(key) >> 32));
    }
}

// Arithmetic elements and CStrings go through the archive's operators, CObject pointers as objects, other
// trivially copyable types as their bytes; other pointers cannot be stored.
template <class TYPE> void SerializeElements(CArchive& ar, TYPE* pElements, INT_PTR nCount) {
    for (INT_PTR i = 0; i < nCount; ++i) {
        TYPE& element = pElements[i];
        if constexpr (std::is_same_v<TYPE, CString> || std::is_same_v<TYPE, bool> ||
                      (std::is_arithmetic_v<TYPE> && sizeof(TYPE) <= 8 && !std::is_same_v<TYPE, long> &&
                       !std::is_same_v<TYPE, unsigned long>)) {
            if (ar.IsStoring())
                ar << element;
            else
                ar >> element;
        } else if constexpr (std::is_pointer_v<TYPE> &&
                             std::is_base_of_v<CObject, std::remove_cv_t<std::remove_pointer_t<TYPE>>>) {
            if (ar.IsStoring()) {
                ar.WriteObject(element);
            } else {
                CObject* pObject = ar.ReadObject(nullptr);
                element = static_cast<TYPE>(pObject);
            }
        } else if constexpr (std::is_pointer_v<TYPE>) {
            // An address means nothing in another process.
            AfxThrowArchiveException(CArchiveException::genericException);
        } else {
            static_assert(std::is_trivially_copyable_v<TYPE>, "specialise SerializeElements for this type");
            if (ar.IsStoring())
                ar.Write(&element, sizeof element);
            else if (ar.Read(&element, sizeof element) != sizeof element)
                AfxThrowArchiveException(CArchiveException::endOfFile);
        }
    }
}
