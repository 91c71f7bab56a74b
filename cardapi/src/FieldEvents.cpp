// The process's two field events, shared by every display of the process and registered once with the
// control driver, which sets the even one at each even field and the odd one at each odd field.
#include "DisplayThreads.h"

#include "SharedData.h"
#include "VTDDrawDevice.h"
#include "WindowHandle.h"
#include "vt2ctrl/vt2ctrl.h"

namespace {

HANDLE g_fieldEvents[2] = {};
LONG g_fieldEventUsers = 0;
CRITICAL_SECTION* FieldEventLock() {
    static CRITICAL_SECTION lock;
    static const bool ready = (InitializeCriticalSection(&lock), true);
    (void)ready;
    return &lock;
}

void CloseFieldEvents() {
    for (HANDLE& e : g_fieldEvents) {
        if (e)
            CloseHandle(e);
        e = nullptr;
    }
}

DWORD HandleWord(HANDLE h) {
    return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(h));
}

} // namespace

HANDLE VTGetFieldEvent(int field) {
    return field == 1 ? g_fieldEvents[0] : field == 2 ? g_fieldEvents[1] : nullptr;
}

LONG VTRegisterFieldEvents(DWORD deviceHandle) {
    InterlockedIncrement(&g_fieldEventUsers);
    EnterCriticalSection(FieldEventLock());
    LONG status = VTAPI_OK;
    if (!g_fieldEvents[0] || !g_fieldEvents[1]) {
        CloseFieldEvents();
        g_fieldEvents[0] = CreateEventA(nullptr, TRUE, FALSE, "VTAPI_EVEN_FIELD_EVENT");
        g_fieldEvents[1] = CreateEventA(nullptr, TRUE, FALSE, "VTAPI_ODD_FIELD_EVENT");
        if (!g_fieldEvents[0] || !g_fieldEvents[1]) {
            CloseFieldEvents();
            status = VTAPI_EVENT_FAILED;
        } else {
            DWORD request[4] = {deviceHandle, HandleWord(g_fieldEvents[0]), HandleWord(g_fieldEvents[1]), 0};
            if (!VTDriverCall(kSlotControl, IOCTL_VT2CTRL_FIELD_EVENTS_ON, request, sizeof request, nullptr, 0)) {
                CloseFieldEvents();
                status = VTAPI_EVENT_FAILED;
            }
        }
    }
    // A failed registration holds no share, so a later one can still be given back to the driver.
    if (status != VTAPI_OK)
        InterlockedDecrement(&g_fieldEventUsers);
    LeaveCriticalSection(FieldEventLock());
    return status;
}

void VTUnregisterFieldEvents(DWORD deviceHandle) {
    EnterCriticalSection(FieldEventLock());
    if (g_fieldEvents[0] && g_fieldEvents[1] && InterlockedDecrement(&g_fieldEventUsers) < 1) {
        DWORD request = deviceHandle;
        VTDriverCall(kSlotControl, IOCTL_VT2CTRL_FIELD_EVENTS_OFF, &request, sizeof request, nullptr, 0);
        CloseFieldEvents();
        InterlockedExchange(&g_fieldEventUsers, 0);
    }
    LeaveCriticalSection(FieldEventLock());
}

namespace {
DWORD DeviceHandleOf(const CVTWindowHandle* context) {
    return context ? context->BoardRecord().DeviceHandle : g_shared ? g_shared->Boards[0].DeviceHandle : 0;
}
} // namespace

LONG CVTDDrawDevice::RegisterFieldEvents() {
    return VTRegisterFieldEvents(DeviceHandleOf(Context));
}

LONG CVTDDrawDevice::UnregisterFieldEvents() {
    VTUnregisterFieldEvents(DeviceHandleOf(Context));
    return 0;
}
