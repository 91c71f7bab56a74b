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

// Property pages over a ComTestObject: a window with a check box (kPageCheckId) whose click marks the page dirty;
// Apply puts Value (the number of applies so far, plus one). Each page appends "<title>:<call>;" to the object's
// Name for SetObjects, Activate, Show, Apply and Deactivate, and "<title>:Release;" when its objects go.
inline constexpr CLSID CLSID_ComTestPageGeneral = {
    0x5E1F0C2A, 0x7A51, 0x4C4B, {0x9E, 0x55, 0x00, 0xC0, 0xFF, 0xEE, 0x01, 0x03}};
inline constexpr CLSID CLSID_ComTestPageDetails = {
    0x5E1F0C2A, 0x7A51, 0x4C4B, {0x9E, 0x55, 0x00, 0xC0, 0xFF, 0xEE, 0x01, 0x04}};
inline constexpr char kPageClass[] = "ComTestPage"; // the page window's class; its title is the page's
inline constexpr int kPageCheckId = 1001;
inline constexpr int kPageWidth = 220;
inline constexpr int kPageHeight = 120;

enum ComTestDispid { kDispValue = 0 /* DISPID_VALUE */, kDispName = 2, kDispAdd = 3, kDispFail = 4, kDispFire = 5 };
enum ComTestEventDispid { kEventChanged = 1 };
