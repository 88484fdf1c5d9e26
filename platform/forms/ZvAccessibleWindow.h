#pragma once
// A form (a top-level widget of no more special kind) is a window for screen
// readers, so that its title is announced; without this it would be a bare
// client area. UI thread only.

// Registers the rule once; each form calls it when made.
void RegisterAccessibleWindows();
