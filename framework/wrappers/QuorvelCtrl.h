// The buttons control: picture buttons with states, caption, tool tip and two-state behaviour.
#pragma once

#include <afx.h>

#include "mfc/COleDispatchDriver.h"
#include "mfc/CWnd.h"

// Forwards typed calls to an ActiveX control hosted in this window, with nearly every property
// offered as a getter and setter pair. The window has to be created before the properties can be
// reached, since the control behind them comes into being with it. Colours travel as separate red,
// green and blue values, so one colour takes three calls. Pictures and the font go in as raw
// dispatch pointers and come out wrapped.
class CQuorvelCtrl : public CWnd {
    DECLARE_DYNCREATE(CQuorvelCtrl)

public:
    static const CLSID& GetClsid();
    // Creates the control by its class identifier; the class name and the context are not used.
    BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                UINT nID, CCreateContext* pContext = nullptr) override;

    BOOL GetUseCheckedPicture();
    void SetUseCheckedPicture(BOOL newValue);
    BOOL GetTwoState();
    void SetTwoState(BOOL newValue);
    short GetTransparentRed();
    void SetTransparentRed(short newValue);
    short GetTransparentGreen();
    void SetTransparentGreen(short newValue);
    short GetTransparentBlue();
    void SetTransparentBlue(short newValue);
    BOOL GetTransparent();
    void SetTransparent(BOOL newValue);
    short GetTextRed();
    void SetTextRed(short newValue);
    short GetTextGreen();
    void SetTextGreen(short newValue);
    short GetTextBlue();
    void SetTextBlue(short newValue);
    BOOL GetFlag10();
    void SetFlag10(BOOL newValue);
    short GetSpare11();
    void SetSpare11(short newValue);
    short GetSpare12();
    void SetSpare12(short newValue);
    short GetSpare13();
    void SetSpare13(short newValue);
    short GetSpare14();
    void SetSpare14(short newValue);
    short GetSpare15();
    void SetSpare15(short newValue);
    short GetSpare16();
    void SetSpare16(short newValue);
    // The switch is separate from the text: a text alone does not ask for a tip, so SetLooks in
    // the derived class sets both.
    BOOL GetShowToolTip();
    void SetShowToolTip(BOOL newValue);
    CString GetToolTipText();
    void SetToolTipText(LPCTSTR newValue);
    // Type 4 is the one for which SetLooks passes on a dial picture, so set the type before the
    // looks.
    short GetButtonType();
    void SetButtonType(short newValue);
    BOOL GetFlag20();
    void SetFlag20(BOOL newValue);
    short GetDialStep();
    void SetDialStep(short newValue);
    short GetDialMin();
    void SetDialMin(short newValue);
    short GetDialMax();
    void SetDialMax(short newValue);
    short GetText2Green();
    void SetText2Green(short newValue);
    short GetText2Red();
    void SetText2Red(short newValue);
    short GetText2Blue();
    void SetText2Blue(short newValue);
    BOOL GetAutoSize();
    void SetAutoSize(BOOL newValue);
    // The wrapper comes back by value; a raw pointer taken from it needs its own reference if it
    // is to outlive the wrapper.
    COleDispatchDriver GetHotPicture();
    void SetHotPicture(LPDISPATCH newValue);
    COleDispatchDriver GetUpPicture();
    void SetUpPicture(LPDISPATCH newValue);
    COleDispatchDriver GetDownPicture();
    void SetDownPicture(LPDISPATCH newValue);
    COleDispatchDriver GetDisabledPicture();
    void SetDisabledPicture(LPDISPATCH newValue);
    COleDispatchDriver GetSparePicture1();
    void SetSparePicture1(LPDISPATCH newValue);
    COleDispatchDriver GetSparePicture2();
    void SetSparePicture2(LPDISPATCH newValue);
    COleDispatchDriver GetDialPicture();
    void SetDialPicture(LPDISPATCH newValue);
    COleDispatchDriver GetCheckedPicture();
    void SetCheckedPicture(LPDISPATCH newValue);
    COleDispatchDriver GetFont();
    void SetFont(LPDISPATCH newValue);
    CString GetCaption();
    void SetCaption(LPCTSTR newValue);
    void SetCheck(BOOL bCheck);
    BOOL GetCheck();
    // The result follows the earlier state, not success: in the tests, disabling an enabled button
    // gives TRUE and enabling it again gives FALSE. Win32 EnableWindow reports the other way
    // round.
    BOOL Enable(BOOL bEnable);
    BOOL IsEnabled();
    void SetPressed(BOOL bPressed);
    void SetTextColor(short red, short green, short blue);
    void AboutBox();
};
