// The identifiers of the test COM server (TestServer.cpp), shared with the tests.
#pragma once

#include "com/guid.h"

// The one class: IDispatch (Value, the value property; Name, Add, Fail, Fire), events through a connection point,
// aggregatable.
inline constexpr CLSID CLSID_ComTestObject = {
    0x5E1F0C2A, 0x7A51, 0x4C4B, {0x9E, 0x55, 0x00, 0xC0, 0xFF, 0xEE, 0x01, 0x01}};
// The outgoing dispatch interface: DISPID 1 Changed(BSTR text, LONG value).
inline constexpr IID DIID_ComTestEvents = {
    0x5E1F0C2A, 0x7A51, 0x4C4B, {0x9E, 0x55, 0x00, 0xC0, 0xFF, 0xEE, 0x01, 0x02}};

enum ComTestDispid { kDispValue = 0 /* DISPID_VALUE */, kDispName = 2, kDispAdd = 3, kDispFail = 4, kDispFire = 5 };
enum ComTestEventDispid { kEventChanged = 1 };
