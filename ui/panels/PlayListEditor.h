// The playlist's list in the playlist panel: one row per file in play order, its text asked for when shown;
// rows reordered by Move Up and Move Down and by dragging, with the list scrolling while the mouse is above or
// below it; files dropped from the shell added at the end.
#pragma once

#include "messaging/Dispatcher.h"

#include "mfc/CListCtrl.h"

class CPlayList;

class CPlayListEditor : public CListCtrl, public CDispatcher {
public:
    static constexpr UINT_PTR kScrollTimer = 100;
    static constexpr UINT kScrollInterval = 100;

    explicit CPlayListEditor(CPlayList* pPlayList);
    ~CPlayListEditor() override;

    void Initialize();
    void AddPlayListFile();
    void ResetFileList();
    void RemoveFiles();
    void MoveSelectionUp();
    void MoveSelectionDown();
    void KillScrollTimer();

    bool IsDragging() const { return m_bDragging; }

protected:
    afx_msg void OnGetdispinfo(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnBegindrag(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnDblclk(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnMouseMove(UINT nFlags, CPoint point) override;
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point) override;
    afx_msg void OnTimer(UINT_PTR nIDEvent) override;
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg void OnDropFiles(HDROP hDropInfo) override;
    DECLARE_MESSAGE_MAP()

private:
    void Select(int row, bool selected, bool focused);

    CPlayList* m_pPlayList;
    bool m_bDragging = false;
    int m_nDragPosition = -1;
    int m_nDragTarget = -1;
    int m_nRowCount = 0;
    int m_nScrollDirection = 0; // 1 up, 2 down
    bool m_bScrollTimerRunning = false;
    int m_nColumnWidth = 289;
};
