// The identifiers of the test control server (TestControl.cpp), shared with the tests.
#pragma once

#include "TestControlIds.h"

#include "com/guid.h"

// The control: custom properties Level (short, DISPID 1) and Label (string, DISPID 2; empty is refused), method
// Add(long, long) -> long (DISPID 3), method Ring(BSTR) (DISPID 4) firing Rang(BSTR text, short level), method
// Measure(long* width, short* height) -> BOOL (DISPID 5) giving 120 and the level, and the
// stock BackColor, ForeColor, Caption and Font; the stock Click event.
inline constexpr CLSID CLSID_MfcTestCtrl = {
    0x7A3C2E10, 0x51D4, 0x4B9A, {0x8E, 0x21, 0x00, 0xC0, 0xFF, 0xEE, 0x02, 0x01}};
inline constexpr IID IID_DMfcTestCtrl = {0x7A3C2E10, 0x51D4, 0x4B9A, {0x8E, 0x21, 0x00, 0xC0, 0xFF, 0xEE, 0x02, 0x02}};
inline constexpr IID DIID_DMfcTestCtrlEvents = {
    0x7A3C2E10, 0x51D4, 0x4B9A, {0x8E, 0x21, 0x00, 0xC0, 0xFF, 0xEE, 0x02, 0x03}};
inline constexpr CLSID CLSID_MfcTestCtrlPage = {
    0x7A3C2E10, 0x51D4, 0x4B9A, {0x8E, 0x21, 0x00, 0xC0, 0xFF, 0xEE, 0x02, 0x04}};

inline constexpr char kMfcTestCtrlProgID[] = "TELVIO.MfcTestCtrl.1";
inline constexpr unsigned long kMfcTestCtrlMiscStatus = 0x20191;

enum MfcTestCtrlDispid { kDispLevel = 1, kDispLabel = 2, kDispAdd = 3, kDispRing = 4, kDispMeasure = 5 };
enum MfcTestCtrlEventDispid { kEventRang = 1 };
