#pragma once
// The shared progress window: nested operations on one borderless band,
// a determinate bar or travelling dots, fades and an optional cancel button.
// All of it is used from the UI thread; only the animation runs beside it.
#include "ZvProgressAnimation.h"
#include "ZvProgressBarStateList.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <memory>

class QGraphicsOpacityEffect;
class QLabel;
class QPainter;
class QPushButton;
class TAdvProgressBar;
class TPaintBox;
class TShape;
class TsiLang;

class TFormZvProgressBar : public QWidget {
  Q_OBJECT
public:
  TFormZvProgressBar();
  ~TFormZvProgressBar() override;

  QFrame *PanelBody;
  QLabel *cxLabelProgressBar;
  QFrame *PanelBottom;
  TShape *d1, *d2, *d3, *d4, *d5, *d6;
  TPaintBox *PaintBoxProgress;
  TAdvProgressBar *ProgressBar;
  QLabel *cxLabelTitle;
  TsiLang *siLang1;
  QPushButton *BtnCancel;

  std::unique_ptr<TProgressBarStateList> ProgressBarStateList;
  bool FlagCancel = false;
  std::unique_ptr<TMyWorkerThread> MyWorkerThread;
  // The dots; their frame, MyPosition included, advances on the animation thread.
  std::unique_ptr<TZvProgressAnimation> Animation;
  qint32 DefaultHeight = 0;
  qint32 nLevel = -1;
  QElapsedTimer StopWatchProcessMessages;

  QString ProgressCaption() const;
  void SetProgressCaption(const QString &AValue);
  QString ProgressTitle() const;
  void SetProgressTitle(const QString &AValue);

  void Start(const QString &ATitle, const QString &AText, double AMax);
  void StepIt(const QString &AText);
  void StepValue(const QString &AText, double AValue);
  void Stop();
  void Initialize();

  // 0 (invisible) ... 255 (opaque). Where the display server sets no window
  // opacity (Wayland) the window is translucent and draws its content at
  // this alpha.
  void SetAlphaBlendValue(qint32 AValue);

  void FormCreate();
  void FormActivate();
  void FormDestroy();
  void BtnCancelClick();

  // Draws the frame the animation thread made since the strip last painted.
  void DrawPendingFrame();
  // The application's main window as it was when this window was made.
  QWidget *MainForm() const { return FMainForm; }

signals:
  // A new alpha has been sent to the display server.
  void AlphaBlendValueShown(qint32 AValue);

protected:
  void changeEvent(QEvent *AEvent) override;
  bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
  // Components and layout (ZvProgressbarLook.cpp).
  void CreateComponents();
  void AddTranslations();
  void ApplyLook(bool AFullWidth);
  void ArrangeComponents();
  void AutoSizeCaption();
  void CenterCaption();
  void PaintStrip(QPainter &ACanvas);

  void SaveLevel();
  void ShowBar(qint32 AMax);
  void RestoreLevel();
  void ShowAndFadeIn();
  void WaitUntilShown();
  void StartAnimation();
  void EndAnimation();
  void PaintAlphaOnTranslucentWindow();
  bool InForeground() const;
  void ForegroundMayHaveChanged();
  void PublishView();
  void FadeOut();

  QPointer<QWidget> FMainForm;
  QColor FBackColor;
  QList<QGraphicsOpacityEffect *> FAlphaEffects; // one per panel, when the alpha is painted
  bool FShown = false;          // shown and faded in once
  bool FLeftForeground = false; // since the last fade-in
  bool FActivationPending = false;
  std::atomic<bool> FFramePending{false};
  QTimer FFrameTimer;
};

// The one window; none while no operation shows progress.
extern TFormZvProgressBar *ProgressBarForm;
extern qint32 ProgressBarMargin;

void StartProgressBar(const QString &ATitle, const QString &AText, qint32 AMax, bool AShowCancel);
void StartProgressBar(const QString &AText, qint32 AMax, bool AShowCancel);
void StartProgressBar(const QString &AText, qint32 AMax);
// True unless the user pressed the cancel button; true with no window open.
bool StepProgressBar(const QString &AText);
// True unless the user pressed the cancel button; true with no window open.
bool SetProgressBarPosition(qint32 AValue);
void StopProgressBar();

void InitializeZvProgressbarForm();
void FinalizeZvProgressbarForm();
