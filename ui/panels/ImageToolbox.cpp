/*
 * Carries picture settings between four sliders and the device. CreateWnd builds the dialog,
 * OnInitDialog attaches the controls during that call, and the stored values then place the
 * sliders. A slider event goes through SliderChange, which dispatches a request holding a fraction
 * of the range and reads on return whether it was accepted. Slider index, request id and
 * GetProcAmp id are the same number, 0 to 3. Receive disables the sliders on a play command and
 * enables them again on stop.
 */
#include "ImageToolbox.h"

#include "ImageSettings.h"

#include "SkinSliders.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PlaybackMessages.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"

#include <typeinfo>

namespace {

// Control id of a label and the string id of its caption; OnInitDialog needs the first, SetLooks
// both.
constexpr std::pair<UINT, UINT> kLabels[] = {{1101, 207}, {1103, 208}, {1119, 209}, {1129, 210}};
constexpr UINT kTitle = 61, kResetCaption = 206;
constexpr DISPID kClick = -600, kSliderChange = 1;

} // namespace

BEGIN_MESSAGE_MAP(CImageToolbox, CToolbox)
ON_WM_KEYUP()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CImageToolbox, CToolbox)
ON_EVENT(CImageToolbox, 1123, kSliderChange, OnBrightnessSliderChange, VTS_I2)
ON_EVENT(CImageToolbox, 1124, kSliderChange, OnContrastSliderChange, VTS_I2)
ON_EVENT(CImageToolbox, 1125, kSliderChange, OnHueSliderChange, VTS_I2)
ON_EVENT(CImageToolbox, 1126, kSliderChange, OnSaturationSliderChange, VTS_I2)
ON_EVENT(CImageToolbox, 1196, kClick, OnClickReset, VTS_NONE)
END_EVENTSINK_MAP()

CImageToolbox::CImageToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CImageSettings* pSettings)
    : CToolbox(pOwner, CPoint(200, 200), "Image"), m_pSettings(pSettings) {
    TRACE_CALL("CImageToolbox::CImageToolbox\n");
    m_nToolboxID = kToolboxID;
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
    m_strTitle = uikit::LoadLibraryString(kTitle);
}

CImageToolbox::~CImageToolbox() {
    TRACE_CALL("CImageToolbox::~CImageToolbox\n");
    // Leaves the dispatchers before the window goes, so that no message is delivered to a panel
    // half taken down.
    RemoveFromAllDispatchers();
    if (m_hWnd)
        DestroyWindow();
}

void CImageToolbox::DoDataExchange(CDataExchange* pDX) {
    CToolbox::DoDataExchange(pDX);
}

BOOL CImageToolbox::OnInitDialog() {
    CToolbox::OnInitDialog();
    // The order of kSliders fixes the index: 0 brightness, 1 contrast, 2 hue, 3 saturation, as the
    // event handlers below pass it.
    for (int i = 0; i < 4; ++i)
        m_sliders[i].AttachControlSite(this, kSliders[i]);
    for (const auto& [id, string] : kLabels) {
        m_labels[id] = std::make_unique<CLumeth>();
        m_labels[id]->AttachControlSite(this, id);
    }
    m_reset = std::make_unique<CQuorvelCtrlEx>(this, kResetButton, 0, CPoint(0, 0), true, false, true);
    return FALSE;
}

// Scales the value, cuts off the fraction and clamps: with 100 steps 0.5 gives 50, 1.0 gives 100
// and is held at 99, and -0.2 gives 0. A slider without steps gives 0.
short CImageToolbox::PositionOf(short steps, float value) {
    if (steps <= 0)
        return 0;
    // A stored 1.0 would give the position one past the last step.
    const int position = static_cast<int>(steps * value);
    if (position < 0)
        return 0;
    return static_cast<short>(position >= steps ? steps - 1 : position);
}

void CImageToolbox::ShowStored(int id) {
    m_sliders[id].SetCurrentPosition(PositionOf(m_sliders[id].GetSteps(), m_pSettings->GetProcAmp(id)));
}

void CImageToolbox::CreateWnd() {
    TRACE_CALL("CImageToolbox::CreateWnd\n");
    {
        CResourceManager library(1);
        if (!Create(kTemplate, m_pOwner)) {
            TRACE_ERROR("CImageToolbox::CreateWnd -> could not create the dialog\n");
            return;
        }
    }
    // The sliders are attached by now, since Create runs OnInitDialog before it returns.
    for (int i = 0; i < 4; ++i)
        ShowStored(i);
    // Has to be set before SetLooks, which returns at once while it is false.
    m_bCreated = true;
    SetLooks();
}

void CImageToolbox::SetLooks() {
    TRACE_CALL("CImageToolbox::SetLooks\n");
    if (!m_bCreated)
        return;
    SkinSliders(m_sliders);
    for (const auto& [id, string] : kLabels) {
        m_labels[id]->SetCaption(uikit::LoadLibraryString(string));
        uikit::SkinText(*m_labels[id]);
    }
    m_reset->SetLooks(202, 201, 0, 238, 200, 0, static_cast<COLORREF>(-1), kResetCaption, &s_buttonFont, s_crButtonText,
                      s_crButtonTextAlt, 0);
}

// Sends position / steps, so 25 of 100 becomes 0.25. On refusal the slider goes back to the stored
// value and is disabled until EnableSliders(true) runs.
void CImageToolbox::SliderChange(int id, short position) {
    TRACE_CALL("CImageToolbox::SliderChange\n");
    const short steps = m_sliders[id].GetSteps();
    if (steps <= 0)
        return;
    CCommandProcAmpControlMsg request(id, static_cast<float>(position) / static_cast<float>(steps));
    Dispatch(&request);
    if (!request.IsAccepted()) {
        ShowStored(id);
        m_sliders[id].EnableWindow(FALSE);
    }
}

void CImageToolbox::OnBrightnessSliderChange(short position) {
    SliderChange(0, position);
}

void CImageToolbox::OnContrastSliderChange(short position) {
    SliderChange(1, position);
}

void CImageToolbox::OnHueSliderChange(short position) {
    SliderChange(2, position);
}

void CImageToolbox::OnSaturationSliderChange(short position) {
    SliderChange(3, position);
}

void CImageToolbox::OnClickReset() {
    TRACE_CALL("CImageToolbox::OnClickReset\n");
    for (int i = 0; i < 4; ++i) {
        // 0.5 is the middle of the range, position 50 of 100. The request goes out even before the
        // window exists; the redisplay has to wait for it.
        CCommandProcAmpControlMsg request(i, 0.5f);
        Dispatch(&request);
        if (request.IsAccepted() && m_bCreated)
            ShowStored(i);
    }
}

void CImageToolbox::EnableSliders(bool enable) {
    for (CRaxen& slider : m_sliders)
        slider.EnableWindow(enable ? TRUE : FALSE);
}

void CImageToolbox::Receive(CMessage* message) {
    // typeid matches the exact class, so a message of a derived type is not handled here. Other
    // media commands leave the sliders as they are.
    if (m_bCreated && typeid(*message) == typeid(CCommandMediaControlMsg)) {
        const int command = static_cast<CCommandMediaControlMsg*>(message)->GetCommand();
        if (command == CCommandMediaControlMsg::kPlay)
            EnableSliders(false);
        else if (command == CCommandMediaControlMsg::kStop)
            EnableSliders(true);
    } else if (m_bCreated && typeid(*message) == typeid(CTimeshiftStartMsg)) {
        // A play inside the time-shift buffer sends no stop when time shift ends: the live picture is back.
        if (!static_cast<CTimeshiftStartMsg*>(message)->GetStarted())
            EnableSliders(true);
    }
    CToolbox::Receive(message);
}

void CImageToolbox::OnKeyUp(UINT nChar, UINT, UINT) {
    CCommandKeypadMsg key(nChar);
    Dispatch(&key);
}
