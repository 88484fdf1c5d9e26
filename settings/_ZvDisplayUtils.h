#pragma once
// Scaling to the screen resolution and placing windows and labels by
// anchor points, kept inside the screen and above the taskbar.
#include <QRect>
#include <QtGlobal>

class QWidget;

// Stored as a small integer; values outside the list leave things where they are.
enum TAnchorPosition : quint8 {
  apTopLeft = 0,
  apBottomLeft = 1,
  apMiddleLeft = 2,
  apCenter = 3,
  apTopCenter = 4,
  apBottomRight = 5,
  apTopRight = 6
};

// Value / 2 to the nearest integer, halves to the even one.
qint32 HalfToEven(qint32 AValue);

qint32 ScaleToDpi(qint32 Value);
bool GetVisibleWindowRect(const QWidget *AWindow, QRect &ARect);
void PlaceFormAt(QWidget *AForm, qint32 X, qint32 Y, TAnchorPosition AAnchor);
void PlaceForm(QWidget *AForm, QWidget *AControl, TAnchorPosition AAnchor, qint32 OffsetX = 0,
               qint32 OffsetY = 0);
void PlaceForm(QWidget *AForm, TAnchorPosition AAnchor);
void AlignLabel(QWidget *AControl, QWidget *AContainer, TAnchorPosition AAnchor, qint32 OffsetX = 0,
                qint32 OffsetY = 0);
void AlignLabel(QWidget *AControl, TAnchorPosition AAnchor, qint32 OffsetX, qint32 OffsetY);
bool IsMouseOverControl(const QWidget *AControl);
qint32 GetTaskbarHeight();

bool FullWidthProgressStyle();
// Set once during start-up.
void SetFullWidthProgressStyle(bool AValue);
