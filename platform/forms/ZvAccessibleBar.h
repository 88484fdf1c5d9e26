#pragma once
// What screen readers learn of the painted progress bars: the role of a
// progress bar and its value within its range, kept current as it moves.
// A bar offers its value through TZvBarValue; this unit knows no bar class.
class QWidget;

// The value a bar shows, within 0 ... BarMax().
class TZvBarValue {
public:
  virtual double BarPosition() const = 0;
  virtual double BarMax() const = 0;

protected:
  ~TZvBarValue() = default;
};

// Registers the bars' accessibility once; each bar class calls it when made.
void RegisterAccessibleBars();
// Tells screen readers, when any listen, that the bar's value changed.
void NotifyBarValue(QWidget *ABar, double AValue);
