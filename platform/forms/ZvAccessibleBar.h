#pragma once
// What screen readers learn of the painted progress bars: the role of a
// progress bar and its value within its range, kept current as it moves.
class QWidget;

// Registers the bars' accessibility once; each bar class calls it when made.
void RegisterAccessibleBars();
// Tells screen readers, when any listen, that the bar's value changed.
void NotifyBarValue(QWidget *ABar, double AValue);
