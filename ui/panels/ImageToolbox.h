// The picture panel (tool panel 11): four sliders for brightness, contrast, hue and saturation, and Reset. A
// slider asks the controller to apply its value; what the device took comes back in the settings.
#pragma once

#include "uikit/Toolbox.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"
#include "wrappers/Raxen.h"

#include <map>
#include <memory>

class CImageSettings;

class CImageToolbox : public CToolbox {
public:
    static constexpr int kToolboxID = 11;
    static constexpr UINT kTemplate = 112;
    static constexpr UINT kSliders[4] = {1123, 1124, 1125, 1126};
    static constexpr UINT kResetButton = 1196;

    CImageToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CImageSettings* pSettings);
    ~CImageToolbox() override;

    void CreateWnd() override;
    void SetLooks() override;
    void Receive(CMessage* message) override;

    void OnBrightnessSliderChange(short position);
    void OnContrastSliderChange(short position);
    void OnHueSliderChange(short position);
    void OnSaturationSliderChange(short position);
    void OnClickReset();

    // The slider position that shows a stored value: within the slider's steps, the top value on the last.
    static short PositionOf(short steps, float value);

    CRaxen& GetSliderForTesting(int id) { return m_sliders[id]; }
    CQuorvelCtrlEx* GetResetForTesting() { return m_reset.get(); }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

private:
    void SliderChange(int id, short position);
    void ShowStored(int id);
    void EnableSliders(bool enable);

    CImageSettings* m_pSettings;
    CRaxen m_sliders[4];
    std::map<UINT, std::unique_ptr<CLumeth>> m_labels;
    std::unique_ptr<CQuorvelCtrlEx> m_reset;
};
