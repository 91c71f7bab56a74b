// Where the keyboard's volume keys end: the multimedia module installs the handler that moves the speakers'
// master line when it is loaded.
#pragma once

namespace telvio::user {

// Takes APPCOMMAND_VOLUME_MUTE, _DOWN or _UP that no window or media player took; answers whether it acted.
// Null removes it.
using VolumeKeyHandler = bool (*)(int command);
void SetVolumeKeyHandler(VolumeKeyHandler handler);

} // namespace telvio::user
