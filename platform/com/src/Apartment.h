// What the runtime knows of the calling thread.
#pragma once

namespace telvio::com::detail {
// CoInitialize(Ex) or OleInitialize succeeded on this thread and was not undone.
bool ComInitializedOnThisThread();
} // namespace telvio::com::detail
