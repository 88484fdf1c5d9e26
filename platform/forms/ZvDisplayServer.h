#pragma once
// The connection to the display server, and what the display server lets a
// window do.

// Sends what the window system has queued for the display server (window
// properties such as opacity, painted areas) now, without handling any
// message. Does nothing where there is no display server (offscreen).
void FlushDisplayServer();

// False where the window system cannot set a window's opacity (Wayland): a
// translucent window paints its own alpha there.
bool DisplayServerSetsWindowOpacity();
// False where a window can never make itself the active one (Wayland): what
// depends on being the foreground window goes by being shown there.
bool WindowsActivateThemselves();
