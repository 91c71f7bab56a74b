// The playlist panel (tool panel 1): the files of the playlist in play order, buttons to add, remove, reorder,
// load, save and start a new playlist, loop and shuffle, and a small preview player for the selected file. It
// asks before unsaved changes are lost, also when the program closes.
#pragma once

#include "PlayListEditor.h"

#include "uikit/Toolbox.h"
#include "wrappers/PictraEx.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <map>
#include <memory>

class CPlayList;
class CPlaylistSettings;

class CPlaylistToolbox : public CToolbox {
public:
    static constexpr int kToolboxID = 1;
    static constexpr UINT kTemplate = 105;

    CPlaylistToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CPlayList* pPlayList, CPlaylistSettings* pSettings);
    ~CPlaylistToolbox() override;

    void CreateWnd() override;
    void SetLooks() override;
    void BlockInput() override;
    void UnBlockInput() override;
    void Receive(CMessage* message) override;

    void SetToolBoxCaption();
    bool DisplaySaveChangesMsgBox();

    void OnClickLoop();
    void OnClickShuffle();
    void OnClickAdd();
    void OnClickRemove();
    void OnClickMoveUp();
    void OnClickMoveDown();
    void OnClickLoad();
    void OnClickSave();
    void OnClickSaveAs();
    void OnClickNew();
    void OnClickPreviewPlay();
    void OnClickPreviewStop();
    void OnClickCloseBtn();
    void OnClickHelpBtn();

    CPlayListEditor& GetListForTesting() { return m_list; }
    CQuorvelCtrlEx* GetButtonForTesting(UINT id);
    CPictraEx& GetPreviewForTesting() { return m_preview; }
    const CString& GetTitleForTesting() const { return m_strTitle; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg void OnListItemChanged(NMHDR* pNMHDR, LRESULT* pResult);
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

private:
    void UpdateButtons();
    void UpdateMoveButtons();
    void EnableButton(UINT id, bool enable);
    void EnablePreview(bool enable);
    void CannotUse(const CString& path);
    bool WritePlaylist();
    void Notice(const CString& text);
    void RequestRemoval(const CString& path);
    void Load(const CString& path);

    CPlayListEditor m_list;
    std::map<UINT, std::unique_ptr<CQuorvelCtrlEx>> m_buttons;
    CPictraEx m_preview{"No name"};
    CPlayList* m_pPlayList;
    CPlaylistSettings* m_pSettings;
    BYTE m_bInputBlocked = 0;
    BYTE m_bPreviewing = 0;
    CString m_strPreviewed;
};
