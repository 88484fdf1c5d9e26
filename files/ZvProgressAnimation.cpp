/*
 * Works out the dots' frames on the animation thread and hands them to the painting thread under
 * one mutex. The worker's loop calls OnRepaint every 20 ms until interruption is requested.
 * NextFrame reads the view last stored by SetView, advances MyPosition and places the dots. Frame
 * returns a copy for painting, and Restart returns to position 0 with no dots.
 */
#include "ZvProgressAnimation.h"

#include "platform/machine/ZvQuitSignals.h"
#include "settings/_ZvDisplayUtils.h"

#include <cmath>
#include <numbers>

void TMyWorkerThread::run() {
  BlockQuitSignals();
  while (!isInterruptionRequested()) {
    if (OnRepaint)
      OnRepaint(nullptr);
    msleep(20);
  }
}

namespace {
const qint32 FramesPerSweep = 180;

// The dots leave the left edge fast, slow down towards the middle and speed
// up again towards the right edge; one sweep takes 180 frames.
QList<TZvDot> PlaceDots(const QList<TZvDotStyle> &AStyles, qint32 AMyPosition,
                        const TZvProgressView &AView) {
  // Position 0..179 over 720 gives phi from 0 to just under a quarter turn.
  const double phi = AMyPosition / 720.0 * 2 * std::numbers::pi;
  const qint32 y = HalfToEven(AView.StripHeight) - 4;
  const double W = AView.Width;
  QList<TZvDot> dots;
  for (const TZvDotStyle &style : AStyles) {
    const double t = phi - style.Lag;
    // Equal to sin(2t)/2, so at most 0.5, reached at position 90, where both branches below give
    // W/2. For the leading dot with W = 1000: position 45 gives x ≈ 354 and position 135 gives x ≈
    // 646.
    const double p = std::sin(t) * std::cos(t);
    const double x = AMyPosition <= FramesPerSweep / 2 ? p * W : W - p * W;
    dots.append({qint32(std::nearbyint(x)), y, style.Pen, style.Brush});
  }
  return dots;
}
} // namespace

void TZvProgressAnimation::SetView(const TZvProgressView &AView) {
  const QMutexLocker lock(&FLock);
  FView = AView;
}

void TZvProgressAnimation::Restart() {
  const QMutexLocker lock(&FLock);
  FFrame = TZvProgressFrame();
}

bool TZvProgressAnimation::NextFrame() {
  const QMutexLocker lock(&FLock);
  if (!FView.Foreground)
    return false;
  // With the bar shown, the frame is left with no dots and the position stays frozen.
  FFrame.Dots.clear();
  if (FView.BarShown)
    return true;
  if (++FFrame.MyPosition == FramesPerSweep)
    FFrame.MyPosition = 0;
  FFrame.Dots = PlaceDots(FStyles, FFrame.MyPosition, FView);
  return true;
}

TZvProgressFrame TZvProgressAnimation::Frame() const {
  const QMutexLocker lock(&FLock);
  // A copy taken under the lock, so the painter never sees a half-built frame.
  return FFrame;
}
