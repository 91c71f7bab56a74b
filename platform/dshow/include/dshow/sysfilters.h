// The framework's own system filters and graph objects: their creation functions and setup records, listed by
// the system filter module's factory templates.
#pragma once

#include "dshow/combase.h"

CUnknown* CreateFilterGraph(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateSystemClock(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateFilterMapper2(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateSystemDeviceEnum(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateCaptureGraphBuilder2(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateVideoRenderer(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateSmartTee(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateInfTee(LPUNKNOWN pUnk, HRESULT* phr);

extern const AMOVIESETUP_FILTER g_VideoRendererSetup;
extern const AMOVIESETUP_FILTER g_SmartTeeSetup;
extern const AMOVIESETUP_FILTER g_InfTeeSetup;
