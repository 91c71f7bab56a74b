// The benchmark's main dialog: finds the drives, lets the user choose them, writes each one's test file, stores
// the speeds and shows the results.
#pragma once

#include "DriveEntry.h"

#include "uikit/DialogEx.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "mfc/CProgressCtrl.h"

#include <memory>

// The registered messages, numbered when the dialog is made.
extern UINT KESTOWM_NEWLOOK;
extern UINT KESTOWM_HDTST_START;
extern UINT KESTOWM_HDTST_END;

class CDiskTstDlg : public CDialogEx {
public:
    static constexpr UINT kFindHD = WM_USER + 1;
    // The drive named by wParam (a CString the handler deletes) is too full, or with lParam 1 missing.
    static constexpr UINT kNotEnoughSpace = WM_USER + 10;

    // automatic 1: the test starts by itself once the dialog shows; drive: the one drive to list, or empty.
    CDiskTstDlg(BYTE automatic, const CString& drive);
    ~CDiskTstDlg() override;

    void FindHD();
    void TestHD();
    void FillBuf();
    void Testing(LONGLONG limit, const CString& root, DriveEntry& entry);
    int WriteRegistry(const CString& name, double speed);
    int GetAvailableDiskSpace(const CString& root, ULONGLONG& freeSpace);
    // 1 binds the extended free-space query on the 95 family, 0 frees it.
    static void LoadKernelFunctions(int flag);

    const CString& GetWriteBuffer() const { return m_buffer; }
    CProgressCtrl& GetProgress() { return m_progress; }
    CQuorvelCtrlEx* GetStartButton() const { return m_start.get(); }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void DoDataExchange(CDataExchange* pDX) override;
    // The results dialog, modal.
    virtual void ShowResults();

    using CDialogEx::SetLooks;
    void SetLooks();
    void EnableButtons(bool enable);

    afx_msg LRESULT OnFindHD(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnKestoWMNewLook(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnNotEnoughSpace(WPARAM wParam, LPARAM lParam);
    afx_msg void OnShowWindow(BOOL bShow, UINT nStatus) override;
    afx_msg void OnClickStart();
    afx_msg void OnClickCancel();
    afx_msg void OnSelectDrive();
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

private:
    CString m_buffer;
    // The buffer's bytes at a page boundary, as unbuffered writes need them.
    void* m_alignedBuffer = nullptr;
    BYTE m_automatic;
    CString m_drive;
    bool m_startPosted = false;
    CProgressCtrl m_progress;
    CLumeth m_status;
    CLumeth m_driveLabel;
    CLumeth m_driveName;
    std::unique_ptr<CQuorvelCtrlEx> m_selectDrives;
    std::unique_ptr<CQuorvelCtrlEx> m_start;
    std::unique_ptr<CQuorvelCtrlEx> m_cancel;
};
