// CCmdTarget: objects that receive messages and commands through a message map.
//
//   class CMyWnd : public CWnd { ... afx_msg void OnPaint(); DECLARE_MESSAGE_MAP() };
//   BEGIN_MESSAGE_MAP(CMyWnd, CWnd)
//       ON_WM_PAINT()
//       ON_COMMAND(ID_STOP, OnStop)
//   END_MESSAGE_MAP()
//
// A map is an array of AFX_MSGMAP_ENTRY ended by a zero entry, chained to the map of the base class. Lookup runs
// from the most derived map to CCmdTarget's; the first entry that matches handles the message. An entry's pfn is
// a captureless lambda that casts the target to the map's class (ThisClass inside the map) and calls the handler
// with the usual handler signature; it returns TRUE when the message was handled. The window-message entries
// (ON_WM_*, ON_MESSAGE ...) are in mfc/MessageMap.h, included by CWnd.h.
#pragma once

#include "mfc/CObject.h"
#include "mfc/DispatchMap.h"  // automation (CCmdTargetAutomation.cpp)
#include "mfc/EventSinkMap.h" // event sink maps (CCmdTargetEvents.cpp)

#include <windows.h>

#include <atomic>
#include <memory>

class CCmdTarget;
class CCmdUI;

// Automation state of a CCmdTarget (CCmdTargetAutomation.cpp).
namespace telvio::mfc {
class Automation;
struct AutomationDeleter {
    void operator()(Automation* automation) const;
};
} // namespace telvio::mfc

#ifndef afx_msg
#define afx_msg
#endif

struct AFX_MSGMAP_ENTRY {
    UINT nMessage; // window message, or WM_COMMAND / WM_NOTIFY (+ WM_REFLECT_BASE when reflected)
    UINT nCode;    // control notification code, CN_COMMAND or CN_UPDATE_COMMAND_UI; 0 for window messages
    UINT nID;      // first and last control or command ID; 0 for window messages
    UINT nLastID;
    BOOL (*pfn)(CCmdTarget* target, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // ON_REGISTERED_MESSAGE: the variable holding the registered message, read at dispatch time (the message
    // number is only known once RegisterWindowMessage ran). nMessage is AFX_REGISTERED_MESSAGE then.
    const UINT* pnMessage = nullptr;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// What OnCmdMsg finds when it is asked only whether a handler exists.
struct AFX_CMDHANDLERINFO {
    CCmdTarget* pTarget;
    const AFX_MSGMAP_ENTRY* pEntry;
};

// pExtra of OnCmdMsg for WM_NOTIFY.
struct AFX_NOTIFY {
    LRESULT* pResult;
    struct tagNMHDR* pNMHDR;
};

#define CN_COMMAND 0
#define CN_UPDATE_COMMAND_UI (static_cast<UINT>(-1))
#define AFX_REGISTERED_MESSAGE 0xC000u

// Reflected messages: a child's notification offered to the child itself first.
#define WM_REFLECT_BASE 0xBC00

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    CCmdTarget();
    ~CCmdTarget() override;

    // Routes a command or notification (nCode: CN_COMMAND, CN_UPDATE_COMMAND_UI, a BN_/EN_... code, or
    // MAKELONG(code, WM_NOTIFY) with pExtra an AFX_NOTIFY) through this object's message map. With pHandlerInfo
    // it only reports the handler found. TRUE when handled.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo);

    // The hourglass cursor while a long operation runs; calls nest.
    void BeginWaitCursor();
    void EndWaitCursor();
    void RestoreWaitCursor();

    // The first entry of the map chain for a window message (nCode and nID 0) or a command, or null.
    static const AFX_MSGMAP_ENTRY* FindMessageEntry(const AFX_MSGMAP* pMap, UINT nMessage, UINT nCode, UINT nID);

    // ---- automation (CCmdTargetAutomation.cpp) ----
    // The object as a COM object: reference counted (it starts with one reference, its creator's; the last
    // release calls OnFinalRelease, which deletes it), aggregatable, with an IDispatch over its dispatch map
    // once EnableAutomation ran.
    void EnableAutomation();
    // Null when automation is not enabled.
    LPDISPATCH GetIDispatch(BOOL bAddRef);
    // The object behind an IDispatch that GetIDispatch gave, or null for any other.
    static CCmdTarget* FromIDispatch(LPDISPATCH lpDispatch);
    // The controlling unknown: the aggregate's when aggregated, else the object's own.
    LPUNKNOWN GetControllingUnknown();
    // The non-delegating unknown, which an aggregate holds.
    LPUNKNOWN GetInnerUnknown();
    // Makes the object part of an aggregate; call before handing out any interface.
    void SetOuterUnknownForAggregation(LPUNKNOWN pOuterUnknown) { m_pOuterUnknown = pOuterUnknown; }
    DWORD InternalAddRef();
    DWORD InternalRelease();
    HRESULT InternalQueryInterface(REFIID iid, LPVOID* ppvObj);
    DWORD ExternalAddRef();
    DWORD ExternalRelease();
    HRESULT ExternalQueryInterface(REFIID iid, LPVOID* ppvObj);
    virtual void OnFinalRelease();
    // A derived class answers its own interfaces here (no reference added), null for the rest.
    virtual LPUNKNOWN GetInterfaceHook(REFIID iid);
    // The dispatch map's DISPID of a member name, DISPID_UNKNOWN when there is none.
    DISPID GetDispatchID(LPCSTR lpszName);

protected:
    static const AFX_DISPMAP* GetThisDispatchMap();
    virtual const AFX_DISPMAP* GetDispatchMap() const;
    std::atomic<LONG> m_dwRef{1};
    LPUNKNOWN m_pOuterUnknown = nullptr;

private:
    friend class telvio::mfc::Automation;
    std::unique_ptr<telvio::mfc::Automation, telvio::mfc::AutomationDeleter> m_pAutomation;
    telvio::mfc::Automation& AutomationState();
    // ---- end of automation ----

    // ---- event sink maps (CCmdTargetEvents.cpp) ----
public:
    // An event of the hosted control nCtrlID (AFX_EVENTSINK_REFLECT: of the control this object wraps) through
    // the event sink map; TRUE when a handler took it. With pHandlerInfo it only reports whether one exists.
    virtual BOOL OnEvent(UINT nCtrlID, AFX_EVENT* pEvent, AFX_CMDHANDLERINFO* pHandlerInfo);

protected:
    static const AFX_EVENTSINKMAP* GetThisEventSinkMap();
    virtual const AFX_EVENTSINKMAP* GetEventSinkMap() const;
    // ---- end of event sink maps ----

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

#define DECLARE_MESSAGE_MAP()                                                                                          \
protected:                                                                                                             \
    static const AFX_MSGMAP* GetThisMessageMap();                                                                      \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                                         \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                                                \
        return GetThisMessageMap();                                                                                    \
    }                                                                                                                  \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                                                  \
        using ThisClass [[maybe_unused]] = theClass;                                                                   \
        using TheBaseClass = baseClass;                                                                                \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                                                              \
    { 0, 0, 0, 0, nullptr }                                                                                            \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]};                      \
    return &messageMap;                                                                                                \
    }

// The body of an entry's pfn: pThis is the target as ThisClass; wParam, lParam and pResult as given.
#define AFX_MSG_HANDLER(...)                                                                                           \
    [](CCmdTarget* pTarget_, [[maybe_unused]] WPARAM wParam, [[maybe_unused]] LPARAM lParam,                           \
       [[maybe_unused]] LRESULT* pResult) -> BOOL {                                                                    \
        [[maybe_unused]] ThisClass* pThis = static_cast<ThisClass*>(pTarget_);                                         \
        __VA_ARGS__                                                                                                    \
    }

// ---- commands (WM_COMMAND from menus, accelerators and controls; wParam of pfn is the command ID) ----

#define ON_COMMAND(id, memberFxn)                                                                                      \
    {                                                                                                                  \
        WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(id),                                          \
            AFX_MSG_HANDLER(pThis->memberFxn(); return TRUE;)                                                          \
    }                                                                                                                  \
    ,
// memberFxn(UINT nID)
#define ON_COMMAND_RANGE(id, idLast, memberFxn)                                                                        \
    {                                                                                                                  \
        WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(idLast),                                      \
            AFX_MSG_HANDLER(pThis->memberFxn(static_cast<UINT>(wParam)); return TRUE;)                                 \
    }                                                                                                                  \
    ,
// BOOL memberFxn(UINT nID): FALSE lets the command go on to the next target.
#define ON_COMMAND_EX(id, memberFxn)                                                                                   \
    {                                                                                                                  \
        WM_COMMAND, CN_COMMAND, static_cast<UINT>(id), static_cast<UINT>(id),                                          \
            AFX_MSG_HANDLER(return pThis->memberFxn(static_cast<UINT>(wParam));)                                       \
    }                                                                                                                  \
    ,
// memberFxn(CCmdUI* pCmdUI)
#define ON_UPDATE_COMMAND_UI(id, memberFxn)                                                                            \
    {                                                                                                                  \
        WM_COMMAND, CN_UPDATE_COMMAND_UI, static_cast<UINT>(id), static_cast<UINT>(id),                                \
            AFX_MSG_HANDLER(pThis->memberFxn(reinterpret_cast<CCmdUI*>(lParam)); return TRUE;)                         \
    }                                                                                                                  \
    ,
#define ON_UPDATE_COMMAND_UI_RANGE(id, idLast, memberFxn)                                                              \
    {                                                                                                                  \
        WM_COMMAND, CN_UPDATE_COMMAND_UI, static_cast<UINT>(id), static_cast<UINT>(idLast),                            \
            AFX_MSG_HANDLER(pThis->memberFxn(reinterpret_cast<CCmdUI*>(lParam)); return TRUE;)                         \
    }                                                                                                                  \
    ,

// A control's notification through WM_COMMAND: memberFxn().
#define ON_CONTROL(wNotifyCode, id, memberFxn)                                                                         \
    {                                                                                                                  \
        WM_COMMAND, static_cast<UINT>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(id),                      \
            AFX_MSG_HANDLER(pThis->memberFxn(); return TRUE;)                                                          \
    }                                                                                                                  \
    ,
// memberFxn(UINT nID)
#define ON_CONTROL_RANGE(wNotifyCode, id, idLast, memberFxn)                                                           \
    {                                                                                                                  \
        WM_COMMAND, static_cast<UINT>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(idLast),                  \
            AFX_MSG_HANDLER(pThis->memberFxn(static_cast<UINT>(wParam)); return TRUE;)                                 \
    }                                                                                                                  \
    ,

#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_BN_SETFOCUS(id, memberFxn) ON_CONTROL(BN_SETFOCUS, id, memberFxn)
#define ON_BN_KILLFOCUS(id, memberFxn) ON_CONTROL(BN_KILLFOCUS, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_MAXTEXT(id, memberFxn) ON_CONTROL(EN_MAXTEXT, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_LBN_SETFOCUS(id, memberFxn) ON_CONTROL(LBN_SETFOCUS, id, memberFxn)
#define ON_LBN_KILLFOCUS(id, memberFxn) ON_CONTROL(LBN_KILLFOCUS, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DBLCLK(id, memberFxn) ON_CONTROL(CBN_DBLCLK, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_CLOSEUP(id, memberFxn) ON_CONTROL(CBN_CLOSEUP, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(CBN_EDITCHANGE, id, memberFxn)
#define ON_CBN_EDITUPDATE(id, memberFxn) ON_CONTROL(CBN_EDITUPDATE, id, memberFxn)
#define ON_CBN_SELENDOK(id, memberFxn) ON_CONTROL(CBN_SELENDOK, id, memberFxn)
#define ON_CBN_KILLFOCUS(id, memberFxn) ON_CONTROL(CBN_KILLFOCUS, id, memberFxn)
#define ON_CBN_SETFOCUS(id, memberFxn) ON_CONTROL(CBN_SETFOCUS, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
#define ON_STN_DBLCLK(id, memberFxn) ON_CONTROL(STN_DBLCLK, id, memberFxn)

// ---- WM_NOTIFY: memberFxn(NMHDR* pNotifyStruct, LRESULT* pResult); codes compare in their low word ----

#define ON_NOTIFY(wNotifyCode, id, memberFxn)                                                                          \
    {                                                                                                                  \
        WM_NOTIFY, static_cast<WORD>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(id),                       \
            AFX_MSG_HANDLER(pThis->memberFxn(reinterpret_cast<NMHDR*>(lParam), pResult); return TRUE;)                 \
    }                                                                                                                  \
    ,
// memberFxn(UINT id, NMHDR* pNotifyStruct, LRESULT* pResult)
#define ON_NOTIFY_RANGE(wNotifyCode, id, idLast, memberFxn)                                                            \
    {                                                                                                                  \
        WM_NOTIFY, static_cast<WORD>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(idLast),                   \
            AFX_MSG_HANDLER(pThis->memberFxn(static_cast<UINT>(wParam), reinterpret_cast<NMHDR*>(lParam), pResult);    \
                            return TRUE;)                                                                              \
    }                                                                                                                  \
    ,
// BOOL memberFxn(UINT id, NMHDR* pNotifyStruct, LRESULT* pResult): FALSE lets the parent see it too.
#define ON_NOTIFY_EX(wNotifyCode, id, memberFxn)                                                                       \
    {                                                                                                                  \
        WM_NOTIFY, static_cast<WORD>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(id),                       \
            AFX_MSG_HANDLER(                                                                                           \
                return pThis->memberFxn(static_cast<UINT>(wParam), reinterpret_cast<NMHDR*>(lParam), pResult);)        \
    }                                                                                                                  \
    ,

// ---- reflected notifications, handled by the control's own class ----

// memberFxn(NMHDR* pNotifyStruct, LRESULT* pResult)
#define ON_NOTIFY_REFLECT(wNotifyCode, memberFxn)                                                                      \
    {                                                                                                                  \
        WM_REFLECT_BASE + WM_NOTIFY, static_cast<WORD>(wNotifyCode), 0, 0,                                             \
            AFX_MSG_HANDLER(pThis->memberFxn(reinterpret_cast<NMHDR*>(lParam), pResult); return TRUE;)                 \
    }                                                                                                                  \
    ,
// BOOL memberFxn(NMHDR*, LRESULT*): FALSE lets the parent handle it as well.
#define ON_NOTIFY_REFLECT_EX(wNotifyCode, memberFxn)                                                                   \
    {                                                                                                                  \
        WM_REFLECT_BASE + WM_NOTIFY, static_cast<WORD>(wNotifyCode), 0, 0,                                             \
            AFX_MSG_HANDLER(return pThis->memberFxn(reinterpret_cast<NMHDR*>(lParam), pResult);)                       \
    }                                                                                                                  \
    ,
// memberFxn()
#define ON_CONTROL_REFLECT(wNotifyCode, memberFxn)                                                                     \
    {                                                                                                                  \
        WM_REFLECT_BASE + WM_COMMAND, static_cast<UINT>(wNotifyCode), 0, 0,                                            \
            AFX_MSG_HANDLER(pThis->memberFxn(); return TRUE;)                                                          \
    }                                                                                                                  \
    ,
// BOOL memberFxn(): FALSE lets the parent handle it as well.
#define ON_CONTROL_REFLECT_EX(wNotifyCode, memberFxn)                                                                  \
    {                                                                                                                  \
        WM_REFLECT_BASE + WM_COMMAND, static_cast<UINT>(wNotifyCode), 0, 0,                                            \
            AFX_MSG_HANDLER(return pThis->memberFxn();)                                                                \
    }                                                                                                                  \
    ,
