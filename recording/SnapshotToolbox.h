// The snapshot panel (tool panel 2): the picture size with its named presets, the delay, the JPEG quality and
// the snapshot file. It edits the snapshot settings itself, except the quality, which it asks the controller
// to store with CCommandSnapshotQualityMsg on its dispatcher.
#pragma once

#include "uikit/Toolbox.h"
#include "wrappers/FendraCtl.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"
#include "wrappers/Raxen.h"

#include <map>
#include <memory>

class CMMenu;
class CSnapshotSettings;

class CSnapshotToolbox : public CToolbox {
public:
    static constexpr int kToolboxID = 2;
    static constexpr UINT kTemplate = 106;
    static constexpr int kPresetMenu = 0;
    static constexpr int kMinSize = 32, kMaxSize = 1024;

    CSnapshotToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CSnapshotSettings* pSettings);
    ~CSnapshotToolbox() override;

    void CreateWnd() override;
    void SetLooks() override;
    void Receive(CMessage* message) override;

    void UpdateUI();
    void CreateSchemeMenu();
    void UpdateSchemeButton();
    void SetFileName();
    void SetDelay();
    // A name chosen in the save dialog: "bmp" or "jpg" (lower case) becomes the snapshot file and its format;
    // any other is refused with a message. Whether it was taken.
    bool TakeChosenFile(const CString& path);

    void OnClickSchemeButton();
    void OnClickDeleteButton();
    void OnClickSaveButton();
    void OnClickSaveAsButton();
    void OnChangeSnapshotWidth();
    void OnChangeSnapshotHeight();
    void OnChangeSnapshotDelay();
    void OnKillFocusSnapshotWidth();
    void OnKillFocusSnapshotHeight();
    void OnKillFocusSnapshotDelay();
    void OnQualitySliderChange(short position);

    CQuorvelCtrlEx* GetButtonForTesting(UINT id);
    CFendraCtl* GetFieldForTesting(UINT id);
    CRaxen* GetSliderForTesting() { return &m_quality; }
    CMMenu* GetMenuForTesting() { return m_menu.get(); }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    DECLARE_EVENTSINK_MAP()

private:
    // The size check of one field: while typing only the upper bound counts, on leaving it both.
    void CheckSize(bool width, bool leaving);
    void ShowSliderQuality();

    CSnapshotSettings* m_pSettings;
    std::map<UINT, std::unique_ptr<CLumeth>> m_texts;
    CFendraCtl m_width;
    CFendraCtl m_height;
    CFendraCtl m_delay;
    CRaxen m_quality;
    std::map<UINT, std::unique_ptr<CQuorvelCtrlEx>> m_buttons;
    BOOL m_bUpdatingDelay = TRUE;
    BOOL m_bUpdatingSizes = TRUE;
    bool m_bShowingMessage = false;
    std::unique_ptr<CMMenu> m_menu;
};
