#pragma once
// The connection to the display server.

// Sends what the window system has queued for the display server (window
// properties such as opacity, painted areas) now, without handling any
// message. Does nothing where there is no display server (offscreen).
void FlushDisplayServer();
