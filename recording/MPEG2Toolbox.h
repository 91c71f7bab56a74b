// The MPEG-2 settings of the current record preset, set by hand: the frame sequence, the P and B frames, the
// video and audio data rates and the motion estimation. Every accepted change goes straight into the record
// settings, so the dialog has no cancel. The numbers are checked before they are stored: a refused one is
// answered with a message and the field shows the stored value again.
#pragma once

#include "uikit/DialogEx.h"

#include "messaging/Receiver.h"
#include "wrappers/FendraCtl.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"
#include "wrappers/Raxen.h"

#include <map>
#include <memory>

class CMMenu;
class CRecordSettings;

class CMPEG2Toolbox : public CDialogEx, public CReceiver {
public:
    static constexpr UINT kTemplate = 300;
    static constexpr int kSequenceMenu = 0, kAudioMenu = 1;
    // What the encoder takes: video from 64 kbit/s to the 15 Mbit/s of main profile at main level, at most
    // 15 P frames between I frames and 7 B frames between anchors.
    static constexpr int kMinVideoRate = 64, kMaxVideoRate = 15000, kMaxPFrames = 15, kMaxBFrames = 7;

    // Runs the dialog modally; returns when it has closed. The owner is not used: the dialog has none.
    CMPEG2Toolbox(CWnd* pOwner, CRecordSettings* pSettings);
    ~CMPEG2Toolbox() override;

    void Receive(CMessage* message) override;
    void SetLooks();

    void OnClickOkButton();
    void OnClickFrameSequence();
    void OnClickAudioDataRate();
    void OnMotionEstimationChange(short position);
    void OnKillFocusPFrames();
    void OnKillFocusBFrames();
    void OnKillFocusVideoDataRate();

    // The counts a frame sequence allows (0 I, B and P frames; 1 I and P frames; 2 I frames only).
    static void FrameRange(int sequence, bool bFrames, int* low, int* high);

    // The dialog while it runs (null otherwise).
    static CMPEG2Toolbox* GetOpenForTesting() { return s_pOpen; }
    CFendraCtl* GetFieldForTesting(UINT id);
    CQuorvelCtrlEx* GetButtonForTesting(UINT id);
    CMMenu* GetMenuForTesting(int menu) { return menu == kSequenceMenu ? m_sequenceMenu.get() : m_audioMenu.get(); }
    CRaxen* GetSliderForTesting() { return &m_motion; }

protected:
    BOOL OnInitDialog() override;
    DECLARE_EVENTSINK_MAP()

private:
    void ShowFrameSequence();
    void ShowAudioDataRate();
    void ShowMotionEstimation();
    void ShowPFrames();
    void ShowBFrames();
    void ShowVideoDataRate();
    void ApplySequenceLook();
    // The field's text as the leading digits of a decimal number (none: 0); false for text that is no number.
    static bool ReadNumber(CFendraCtl& field, int* value);
    void Refuse(UINT textId, int low, int high);

    CRecordSettings* m_pSettings;
    std::unique_ptr<CMMenu> m_sequenceMenu;
    std::unique_ptr<CMMenu> m_audioMenu;
    std::map<UINT, std::unique_ptr<CLumeth>> m_texts;
    std::map<UINT, std::unique_ptr<CQuorvelCtrlEx>> m_buttons;
    CFendraCtl m_pFrames;
    CFendraCtl m_bFrames;
    CFendraCtl m_videoRate;
    CRaxen m_motion;
    bool m_bRefusing = false;
    static CMPEG2Toolbox* s_pOpen;
};
