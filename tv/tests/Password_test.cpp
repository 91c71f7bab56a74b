// The channel-lock password: what is stored (a salted Argon2id hash, never the password), lengths and case,
// the older reversible form turned into a hash, and the change and prompt dialogs driven as the user would.
#include "channels/Password.h"
#include "channelui/ChangePasswordDlg.h"
#include "channelui/VerifyPasswordDlg.h"

#include "TvTestSupport.h"

#include "testing/RunTool.h"

using tvtest::ClickItem;
using tvtest::kTVKey;
using tvtest::Read;
using tvtest::Script;
using tvtest::TvTest;
using tvtest::Type;

namespace {

// Each script step below names one of these ids with the action to run for it, so a changed dialog
// layout needs the numbers changed here too.
constexpr int kOldField = 1168, kNewField = 1169, kConfirmField = 1170, kChangeOk = 1163;
constexpr int kOldLabel = 1167;
constexpr int kPromptField = 1171, kPromptOk = 1173, kPromptCancel = 1174;
constexpr int kBoxOk = 1028; // the error box's button

// The text ends at its first zero byte. A missing value also reads as empty text, so this alone
// cannot tell a removed value from an empty one.
std::string StoredForm() {
    return Read(HKEY_LOCAL_MACHINE, kTVKey, "TPL Registration").Text();
}

// Reads the value through a separate program, so what it sees has really left this process. The
// result is the tool's whole output, which is why callers search in it instead of comparing it.
std::string RegtoolGet() {
    const telvio::testing::ToolResult got =
        telvio::testing::RunTool(REGTOOL_PATH, {"get", std::string("HKLM\\") + kTVKey, "TPL Registration"});
    EXPECT_EQ(got.exitCode, 0) << got.err;
    return got.out;
}

// The reversible form older versions stored.
std::string OldForm(const std::string& plain) {
    // The form has a fixed length of ten: longer passwords are cut and shorter ones filled up with
    // newlines. Each byte is XORed with the constant's byte at the same place and then inverted.
    const char constant[] = "qvkemtrolb";
    std::string padded = plain.substr(0, 10);
    padded.resize(10, '\n');
    std::string stored(10, '\0');
    // For "abc" the first byte is 'a' 0x61 ^ 'q' 0x71 = 0x10, inverted 0xEF; the fourth is the
    // newline 0x0A ^ 'e' 0x65 = 0x6F, inverted 0x90. ASCII input keeps the XOR below 0x80, so each
    // stored byte is 0x80 or more and no zero byte cuts the text short.
    for (int i = 0; i < 10; ++i)
        stored[i] =
            static_cast<char>(~(static_cast<unsigned char>(padded[i]) ^ static_cast<unsigned char>(constant[i])));
    return stored;
}

// An id the dialog does not have counts as not visible, so a false result means hidden or absent.
bool Visible(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item && IsWindowVisible(item);
}

} // namespace

TEST_F(TvTest, PasswordIsStoredAsAnArgon2idHashAndReadBackAtTheNextStart) {
    // The password set is "typed", but "right" is what must open the lock afterwards. They differ
    // in the last case: the first ten characters are kept, and the full thirteen-character text is
    // then refused like any other wrong one.
    struct Case {
        const char* typed;
        const char* right;
        std::vector<const char*> wrong;
    } cases[] = {
        {"abc", "abc", {"ABC", "abcd", "ab", ""}},
        {"Secret4567", "Secret4567", {"secret4567", "Secret456"}},
        {"LongerThanTen", "LongerThan", {"LongerThanTen", "LongerTha"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        {
            // From the second case on this is the hash left by the case before, so the comparison
            // shows that ChangePassword alone writes nothing.
            const std::string before = StoredForm();
            CPassword store(kTVKey);
            store.ChangePassword(c.typed);
            // The registry takes it when the store goes, at the end of the run.
            EXPECT_EQ(StoredForm(), before);
            EXPECT_TRUE(store.PasswordExists());
            EXPECT_TRUE(store.VerifyPassword(c.right));
            EXPECT_TRUE(store.IsVerified());
        }
        // Read only after the block above has ended, because the store writes when it is
        // destroyed.
        const std::string stored = RegtoolGet();
        EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
        // Neither the plain password nor its reversible form may appear anywhere in the stored
        // text.
        EXPECT_EQ(stored.find(c.right), std::string::npos);
        EXPECT_EQ(stored.find(OldForm(c.right)), std::string::npos);
        // A new store knows the password only from the registry. Having a password is kept across
        // runs, having verified it is not.
        CPassword again(kTVKey);
        EXPECT_TRUE(again.PasswordExists());
        EXPECT_FALSE(again.IsVerified());
        // The wrong ones are tried before the right one, so the verified state is still unset and
        // each failure can be seen to leave it so.
        for (const char* wrong : c.wrong) {
            EXPECT_FALSE(again.VerifyPassword(wrong)) << wrong;
            EXPECT_FALSE(again.IsVerified());
        }
        EXPECT_TRUE(again.VerifyPassword(c.right));
        again.ClearVerified();
        EXPECT_FALSE(again.IsVerified());
    }
    // Two stores of the same password hold different hashes: each is salted.
    {
        CPassword store(kTVKey);
        store.ChangePassword("abc");
    }
    // The inner blocks make each store write before the next read; without them both reads could
    // return the same old text.
    const std::string first = StoredForm();
    {
        CPassword store(kTVKey);
        store.ChangePassword("abc");
    }
    EXPECT_NE(StoredForm(), first);
    // Removing it stores the empty text.
    {
        CPassword store(kTVKey);
        // The empty password means no lock: none exists any more, and the empty text matches.
        store.ChangePassword("");
        EXPECT_FALSE(store.PasswordExists());
        EXPECT_TRUE(store.MatchesPassword(""));
    }
    EXPECT_EQ(StoredForm(), "");
    EXPECT_FALSE(CPassword(kTVKey).PasswordExists());
}

TEST_F(TvTest, AStoredValueOfTheOldFormIsHashedAtOnceAndUnreadableOnesKeepTheLockShut) {
    const std::string old = OldForm("abc");
    // Eleven bytes are the ten of the old form and the terminating zero.
    tvtest::Write(HKEY_LOCAL_MACHINE, kTVKey, "TPL Registration", REG_SZ, old.c_str(), 11);
    {
        CPassword store(kTVKey);
        // Rewritten before anything else happens, not only at the end of the run.
        EXPECT_EQ(StoredForm().rfind("$argon2id$", 0), 0u);
        // "abc" was stored with seven newlines behind it. They have to be stripped before hashing,
        // or "abc" would fail here; the next check shows that a newline is not quietly accepted
        // either.
        EXPECT_TRUE(store.VerifyPassword("abc"));
        EXPECT_FALSE(store.VerifyPassword("abc\n"));
    }
    // This store starts from the rewritten value, so the hash itself must verify, not just what
    // the first store held in memory.
    CPassword again(kTVKey);
    EXPECT_TRUE(again.VerifyPassword("abc"));

    // Neither form, or a hash the library cannot read: the lock stays shut, the value stays as it is (traced
    // without itself), nothing verifies and it cannot be removed, only replaced by a new password.
    for (const std::string& damaged : {std::string("short"), std::string("$argon2id$v=19$m=broken"),
                                       "\x8E" + std::string("bcdefghij")}) { // the older form of nothing
        // The first text has five characters, not ten; the second has the hash's prefix but no
        // usable rest. The third has the right length, but its first byte is what a zero character
        // gives: 0x00 ^ 0x71 = 0x71, inverted 0x8E, so the password in it would be empty.
        SCOPED_TRACE(damaged);
        tvtest::Write(HKEY_LOCAL_MACHINE, kTVKey, "TPL Registration", REG_SZ, damaged.c_str(),
                      static_cast<DWORD>(damaged.size() + 1));
        {
            CPassword store(kTVKey);
            // An unreadable value still counts as a password; treating it as none would open the
            // lock.
            EXPECT_TRUE(store.PasswordExists());
            EXPECT_TRUE(store.IsDamaged());
            for (const char* typed : {"", "short", "abc"})
                EXPECT_FALSE(store.VerifyPassword(typed)) << typed;
            // Asking for removal is ignored here, and the value is compared after the store has
            // gone, when a pending write would have shown.
            store.ChangePassword("");
            EXPECT_TRUE(store.PasswordExists());
        }
        EXPECT_EQ(StoredForm(), damaged);
        EXPECT_NE(ErrorLog().find("CPassword::CPassword -> Unreadable stored password"), std::string::npos);
        EXPECT_EQ(ErrorLog().find(damaged), std::string::npos) << "the stored value is a secret";
        {
            CPassword store(kTVKey);
            // A new password clears the damaged state at once in memory; the registry follows when
            // the block ends, which the check after it relies on.
            store.ChangePassword("new");
            EXPECT_FALSE(store.IsDamaged());
            EXPECT_TRUE(store.VerifyPassword("new"));
        }
        EXPECT_TRUE(CPassword(kTVKey).VerifyPassword("new"));
    }
    const DWORD number = 7;
    // A value that is not text counts as no password at all, unlike damaged text, which keeps the
    // lock shut.
    tvtest::Write(HKEY_LOCAL_MACHINE, kTVKey, "TPL Registration", REG_DWORD, &number, 4);
    EXPECT_FALSE(CPassword(kTVKey).PasswordExists());
}

TEST_F(TvTest, PasswordWriteRefusedByTheMachineHiveIsTracedAndTheOldOneStays) {
    {
        CPassword store(kTVKey);
        // Saved at the end of this block, before writes are refused, so there is an old password
        // to fall back on.
        store.ChangePassword("first");
    }
    const std::string before = StoredForm();
    {
        // Declared before the store so that it is destroyed after it: the store's write at
        // destruction must still meet the refusal.
        telvio::testing::ScopedMachineWritesRefused refused;
        CPassword store(kTVKey);
        store.ChangePassword("second");
        // The change holds in memory for this run although it will not be saved.
        EXPECT_TRUE(store.VerifyPassword("second"));
    }
    EXPECT_EQ(StoredForm(), before);
    EXPECT_NE(ErrorLog().find("Error saving"), std::string::npos) << ErrorLog();
    EXPECT_TRUE(CPassword(kTVKey).VerifyPassword("first"));
}

TEST_F(TvTest, ChangeDialogWithoutPasswordHidesTheOldRowAndSetsTheTypedPassword) {
    CPassword store(kTVKey);
    bool oldRowHidden = false;
    std::string shot;
    // The step runs while DoModal is busy, so what it sees is kept in outer variables and checked
    // after the dialog has closed.
    Script script({{kNewField, [&](HWND d) {
                        oldRowHidden = !Visible(d, kOldLabel) && !Visible(d, kOldField);
                        shot = ScreenShot(d, "change_password_new");
                        // Typed without a click first, so the new field must have the focus when
                        // the dialog opens.
                        Type("Tv1");
                        ClickItem(d, kConfirmField);
                        Type("Tv1");
                        ClickItem(d, kChangeOk);
                    }}});
    // With false as the last argument the constructor does not run the dialog and DoModal does;
    // with true, as further down, the constructor runs it and GetResult tells how it ended.
    CChangePasswordDlg dlg(nullptr, CChangePasswordDlg::kTitleSet, &store, false);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(oldRowHidden);
    EXPECT_FALSE(dlg.IsRemovalRequested());
    EXPECT_TRUE(store.VerifyPassword("Tv1"));
    EXPECT_FALSE(store.VerifyPassword("tv1"));
    EXPECT_FALSE(shot.empty());

    // Both fields empty with no password: Cancel, nothing set.
    CPassword none("Software\\Vorkel\\Telvio\\Other");
    // OK is clicked here, yet the result is IDCANCEL, because there is neither a password to set
    // nor one to remove.
    Script empty({{kNewField, [](HWND d) { ClickItem(d, kChangeOk); }}});
    CChangePasswordDlg again(nullptr, CChangePasswordDlg::kTitleSet, &none, false);
    EXPECT_EQ(again.DoModal(), IDCANCEL);
    EXPECT_FALSE(none.PasswordExists());
}

TEST_F(TvTest, ChangeDialogRefusesMismatchAndWrongOldAndReportsRemoval) {
    CPassword store(kTVKey);
    store.ChangePassword("old");
    int boxes = 0;
    // The steps alternate between the dialog and its error box. One box too many or too few would
    // break the order, so Done and the count of two together fix the whole sequence.
    Script script({
        // A wrong old password: the box, the three fields emptied, the dialog stays.
        {kOldField,
         [&](HWND d) {
             ScreenShot(d, "change_password_full");
             Type("bad");
             ClickItem(d, kNewField);
             Type("new");
             ClickItem(d, kConfirmField);
             Type("new");
             ClickItem(d, kChangeOk);
         }},
        {kBoxOk,
         [&](HWND b) {
             ++boxes;
             ClickItem(b, kBoxOk);
         }},
        // The right old one and two new ones that differ: the box again.
        {kOldField,
         [&](HWND d) {
             ClickItem(d, kOldField);
             Type("old");
             ClickItem(d, kNewField);
             Type("new");
             ClickItem(d, kConfirmField);
             // Differs from "new" only in the order of its letters, so comparing lengths would not
             // be enough.
             Type("nwe");
             ClickItem(d, kChangeOk);
         }},
        {kBoxOk,
         [&](HWND b) {
             ++boxes;
             // After this box the old field must still hold "old": the last step types nothing and
             // still passes the check of the old password.
             ClickItem(b, kBoxOk);
         }},
        // Only the new fields were emptied: both left empty with the right old one asks for removal.
        {kOldField, [&](HWND d) { ClickItem(d, kChangeOk); }},
    });
    CChangePasswordDlg dlg(nullptr, CChangePasswordDlg::kTitleChange, &store, false);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(script.Done()) << script.StepsRun();
    EXPECT_EQ(boxes, 2);
    EXPECT_TRUE(dlg.IsRemovalRequested());
    EXPECT_TRUE(store.VerifyPassword("old")); // removal is the caller's to carry out

    // Changing it: the right old one and a new one typed twice, run from the constructor.
    Script change({{kOldField, [](HWND d) {
                        Type("old");
                        ClickItem(d, kNewField);
                        Type("Next");
                        ClickItem(d, kConfirmField);
                        Type("Next");
                        // Return has to work like a click on OK.
                        telvio::testing::PressKey(VK_RETURN);
                    }}});
    // The script must exist before this line, as the dialog opens and closes inside the
    // constructor.
    CChangePasswordDlg now(nullptr, CChangePasswordDlg::kTitleChange, &store, true);
    EXPECT_EQ(now.GetResult(), IDOK);
    EXPECT_FALSE(now.IsRemovalRequested());
    EXPECT_TRUE(store.VerifyPassword("Next"));
}

TEST_F(TvTest, PromptKeepsAskingUntilTheRightPasswordOrCancel) {
    CPassword store(kTVKey);
    store.ChangePassword("Lock");
    int boxes = 0;
    Script script({
        {kPromptField,
         [&](HWND d) {
             ScreenShot(d, "verify_password");
             // Wrong only in its case, since the password is "Lock".
             Type("lock");
             ClickItem(d, kPromptOk);
         }},
        {kBoxOk,
         [&](HWND b) {
             ++boxes;
             ClickItem(b, kBoxOk);
         }},
        {kPromptField,
         [&](HWND d) {
             Type("nope");
             ClickItem(d, kPromptOk);
         }},
        {kBoxOk,
         [&](HWND b) {
             ++boxes;
             ClickItem(b, kBoxOk);
         }},
        {kPromptField,
         [&](HWND) {
             // The field must have the focus and be rid of the earlier try: with "nope" still in
             // front the text would be "nopeLock" and fail.
             Type("Lock");
             telvio::testing::PressKey(VK_RETURN);
         }},
    });
    {
        CVerifyPasswordDlg prompt(nullptr, CVerifyPasswordDlg::kTitle, &store);
        EXPECT_EQ(prompt.GetResult(), IDOK);
    }
    EXPECT_TRUE(script.Done()) << script.StepsRun();
    EXPECT_EQ(boxes, 2);
    EXPECT_TRUE(store.IsVerified());
    // Without this the store would still be verified from the first prompt and the check after the
    // cancelled one would mean nothing.
    store.ClearVerified();

    Script cancel({{kPromptField, [](HWND d) {
                        // The right password is in the field, but Cancel must not check it.
                        Type("Lock");
                        ClickItem(d, kPromptCancel);
                    }}});
    CVerifyPasswordDlg cancelled(nullptr, CVerifyPasswordDlg::kTitle, &store);
    EXPECT_EQ(cancelled.GetResult(), IDCANCEL);
    EXPECT_FALSE(store.IsVerified());
    // A title that does not load: nothing is shown.
    EXPECT_THROW(CVerifyPasswordDlg(nullptr, 9999, &store), CResourceManagerException);
    EXPECT_THROW(CChangePasswordDlg(nullptr, 9999, &store, true), CResourceManagerException);
}

TEST_F(TvTest, ADamagedStoredPasswordIsReplacedWithoutTheOldOneAndNeverRemoved) {
    // Eight bytes are seven letters and the terminating zero: too short for the old form and
    // without the hash's prefix.
    tvtest::Write(HKEY_LOCAL_MACHINE, kTVKey, "TPL Registration", REG_SZ, "garbage", 8);
    CPassword store(kTVKey);
    // The steps below fit only a damaged store, so the test stops here if it is not one.
    ASSERT_TRUE(store.IsDamaged());
    // The prompt tells why nothing it is given unlocks; Cancel is the way out.
    int boxes = 0;
    Script prompt({{kPromptField,
                    [](HWND d) {
                        // Even the stored text itself must not open the lock.
                        Type("garbage");
                        ClickItem(d, kPromptOk);
                    }},
                   {kBoxOk,
                    [&](HWND b) {
                        ++boxes;
                        ScreenShot(b, "damaged_password_box");
                        ClickItem(b, kBoxOk);
                    }},
                   {kPromptField, [](HWND d) { ClickItem(d, kPromptCancel); }}});
    {
        CVerifyPasswordDlg verify(nullptr, CVerifyPasswordDlg::kTitle, &store);
        EXPECT_EQ(verify.GetResult(), IDCANCEL);
    }
    EXPECT_TRUE(prompt.Done()) << prompt.StepsRun();
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(store.IsVerified());

    // The change dialog asks no old password; both new fields empty do not remove the lock.
    Script empty({{kNewField, [](HWND d) {
                       // There is no readable old password to compare with, so the row is hidden
                       // as if none were set.
                       EXPECT_FALSE(Visible(d, kOldField));
                       ClickItem(d, kChangeOk);
                   }}});
    CChangePasswordDlg keep(nullptr, CChangePasswordDlg::kTitleChange, &store, true);
    // With a readable password the same empty fields ask for removal and return IDOK; here the
    // dialog ends as cancelled.
    EXPECT_EQ(keep.GetResult(), IDCANCEL);
    EXPECT_FALSE(keep.IsRemovalRequested());
    // Still damaged, so the next dialog again needs no old password and its script starts at the
    // new field.
    EXPECT_TRUE(store.IsDamaged());
    Script set({{kNewField, [](HWND d) {
                     Type("Fresh");
                     ClickItem(d, kConfirmField);
                     Type("Fresh");
                     ClickItem(d, kChangeOk);
                 }}});
    CChangePasswordDlg change(nullptr, CChangePasswordDlg::kTitleChange, &store, true);
    EXPECT_EQ(change.GetResult(), IDOK);
    EXPECT_FALSE(store.IsDamaged());
    EXPECT_TRUE(store.VerifyPassword("Fresh"));
}
