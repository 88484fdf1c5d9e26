#pragma once
// A key held down repeats its press. Buttons and dialogs (whose default
// button Enter presses) take only the first press of Enter, Return or Space:
// a held key never presses what its first press brought up (a box's button)
// or moved the focus to. UI thread only.

// Installs the rule for the whole application, once.
void IgnoreRepeatedButtonKeys();
