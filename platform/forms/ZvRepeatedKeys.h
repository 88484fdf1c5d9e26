#pragma once
// A key held down repeats its press. Buttons take only the first press of
// Enter, Return or Space, and the controls of a dialog (which answers Enter
// from any of them) only the first of Enter or Return: a held key never
// presses or answers what its first press brought up (a box, the folder
// picker) or moved the focus to. UI thread only.

// Installs the rule for the whole application, once.
void IgnoreRepeatedButtonKeys();
