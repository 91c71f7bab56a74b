// What the recording tests share: the dialog script (testing/DialogScript.h) that answers the modal dialogs a
// call brings up, and whether a call brought up one message box.
#pragma once

#include "testing/DialogScript.h"

namespace rectest {

using telvio::testing::ClickItem;
using telvio::testing::DialogScript;
using telvio::testing::Type;

// Runs the call; whether it brought up exactly one message box (answered with OK).
template <class F> bool OneMessageBox(F call) {
    constexpr int kMessageBoxOk = 1028;
    DialogScript script({DialogScript::Click(kMessageBoxOk)});
    call();
    return script.Done();
}

} // namespace rectest
