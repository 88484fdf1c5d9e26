#pragma once
// The travelling dots of the progress window and the thread that moves them.
//
// How work is handed over. Every 20 ms the animation thread (TMyWorkerThread,
// quit signals blocked) makes the next frame from the last view it was given
// (NextFrame) and, when there is one, sets the form's atomic frame-pending
// flag; it touches no widget. The UI thread gives it the view (SetView)
// whenever the window's state changes, and repaints the strip when the flag
// is set: on a 20 ms timer of its own and at every step of the work; the
// paint reads the latest frame (Frame). The view and the frame are shared
// under FLock; besides them only the flag is shared. The UI thread asks the
// thread to end and waits for it when the last operation stops and before
// the window goes.
#include <QColor>
#include <QList>
#include <QMutex>
#include <QThread>
#include <functional>

// Calls OnRepaint every 20 ms until told to end (requestInterruption).
class TMyWorkerThread : public QThread {
public:
  // Made suspended: nothing runs until start().
  TMyWorkerThread() = default;
  std::function<void(QObject *Sender)> OnRepaint;

protected:
  void run() override;
};

// The colours and the lag behind the leading dot of one dot.
struct TZvDotStyle {
  QColor Pen;
  QColor Brush;
  double Lag;
};

struct TZvDot {
  qint32 X;
  qint32 Y;
  QColor Pen;
  QColor Brush;
};

// What one frame shows: no dots while the bar stands in their place.
struct TZvProgressFrame {
  qint32 MyPosition = 0;
  QList<TZvDot> Dots; // in drawing order, the leading dot last
};

// How the window stands, as the UI thread last saw it.
struct TZvProgressView {
  bool Foreground = false; // shown and the active window
  bool BarShown = false;
  qint32 Width = 0;
  qint32 StripHeight = 0;
};

// Every member may be called from any thread.
class TZvProgressAnimation {
public:
  // AStyles in drawing order, the leading dot last.
  explicit TZvProgressAnimation(QList<TZvDotStyle> AStyles) : FStyles(std::move(AStyles)) {}

  void SetView(const TZvProgressView &AView);
  // Back to the first frame, without dots.
  void Restart();
  // The frame routine: false when the window is not in the foreground and
  // nothing changed; otherwise the next frame is ready to be drawn.
  bool NextFrame();
  TZvProgressFrame Frame() const;

private:
  const QList<TZvDotStyle> FStyles;
  mutable QMutex FLock;
  TZvProgressView FView;
  TZvProgressFrame FFrame;
};
