// One rule for every filter of the card: a card API status becomes an HRESULT.
#pragma once

#include "windows.h"

namespace vtfilters {

// 0 and 28 succeed, 1 is a plain failure, 29 a soft one; any other status keeps its number in the interface
// range so that a caller can still tell which it was.
constexpr HRESULT CardStatusToHResult(LONG status) {
    switch (status) {
    case 0:
    case 28:
        return S_OK;
    case 1:
        return E_FAIL;
    case 29:
        return S_FALSE;
    default:
        return static_cast<HRESULT>(0x80040000u + 0x200u + static_cast<DWORD>(status));
    }
}

static_assert(CardStatusToHResult(13) == static_cast<HRESULT>(0x8004020Du));
static_assert(CardStatusToHResult(36) == static_cast<HRESULT>(0x80040224u));

} // namespace vtfilters
