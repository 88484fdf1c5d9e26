#pragma once
// A private X server (Xvfb) for tests that drive a real program's window the
// way a window manager would, e.g. through its close box.
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>

class ZvXvfb {
public:
  // Starts the server on a free display with a screen of that size;
  // Display() is empty when it could not.
  explicit ZvXvfb(QSize AScreen = QSize(1024, 768));
  ~ZvXvfb();
  ZvXvfb(const ZvXvfb &) = delete;
  ZvXvfb &operator=(const ZvXvfb &) = delete;

  QString Display() const { return FDisplay; } // ":<number>"
  // True when a top-level window with that title is on the screen.
  bool WindowShown(const QString &ATitle) const;
  // Sends WM_DELETE_WINDOW, as a close box does, to the top-level window
  // with that title; false when no such window is on the screen.
  bool PressCloseBox(const QString &ATitle) const;
  // What the screen shows of the top-level window with that title; null
  // when no such window is on the screen.
  QImage Grab(const QString &ATitle) const;
  // Where that window lies on the screen, in pixels; null when it is not shown.
  QRect WindowGeometry(const QString &ATitle) const;

private:
  QProcess FServer;
  QString FDisplay;
};
