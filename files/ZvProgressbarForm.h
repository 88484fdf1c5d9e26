#pragma once
// The shared progress window: nested operations on one borderless band,
// a determinate bar or travelling dots, fades and an optional cancel button.
#include <QColor>
#include <QElapsedTimer>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class TsiLang;

// One saved outer level.
class TProgressBarState {
public:
  QString Title;
  QString Caption;
  qint32 MaxValue = 0;
  qint32 Position = 0;
};

// Saved outer levels, used as a stack; owns its items.
class TProgressBarStateList {
public:
  void AddState(const QString &ATitle, const QString &ACaption, qint32 AMaxValue, qint32 APosition);
  TProgressBarState *GetState(qint32 AIndex) const;
  qint32 Count() const { return qint32(FItems.size()); }
  void Delete(qint32 AIndex);

private:
  std::vector<std::unique_ptr<TProgressBarState>> FItems;
};

// Calls OnRepaint every 20 ms until told to end.
class TMyWorkerThread : public QThread {
public:
  // Made suspended: nothing runs until start().
  TMyWorkerThread() = default;
  std::function<void(QObject *Sender)> OnRepaint;

protected:
  void run() override;
};

// The determinate bar: flat fill, no text, position kept within 0 ... Max.
class TZvFlatProgressBar : public QWidget {
public:
  explicit TZvFlatProgressBar(QWidget *AParent) : QWidget(AParent) {}
  QColor Color;
  QColor BarColor;
  qint32 Max() const { return FMax; }
  void SetMax(qint32 AMax);
  qint32 Position() const { return FPosition; }
  void SetPosition(qint32 APosition);

protected:
  void paintEvent(QPaintEvent *) override;

private:
  qint32 FMax = 0;
  qint32 FPosition = 0;
};

// A hidden circle whose colours are the palette of one animation dot.
class TZvShape : public QWidget {
public:
  TZvShape(QWidget *AParent, const QColor &APen, const QColor &ABrush);
  QColor PenColor;
  QColor BrushColor;
};

// The strip the dots are drawn on; it paints the last frame it was given.
class TZvPaintBox : public QWidget {
public:
  explicit TZvPaintBox(QWidget *AParent) : QWidget(AParent) {}
  QColor Color;
  struct TDot {
    qint32 X;
    qint32 Y;
    QColor Pen;
    QColor Brush;
  };
  QList<TDot> Dots;

protected:
  void paintEvent(QPaintEvent *) override;
};

class TFormZvProgressBar : public QWidget {
  Q_OBJECT
public:
  TFormZvProgressBar();
  ~TFormZvProgressBar() override;

  QFrame *PanelBody;
  QLabel *cxLabelProgressBar;
  QFrame *PanelBottom;
  TZvShape *d1, *d2, *d3, *d4, *d5, *d6;
  TZvPaintBox *PaintBoxProgress;
  TZvFlatProgressBar *ProgressBar;
  QLabel *cxLabelTitle;
  TsiLang *siLang1;
  QPushButton *BtnCancel;

  std::unique_ptr<TProgressBarStateList> ProgressBarStateList;
  bool FlagCancel = false;
  std::unique_ptr<TMyWorkerThread> MyWorkerThread;
  qint32 MyPosition = 0;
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

  void FormCreate();
  void FormActivate();
  void FormDestroy();
  void BtnCancelClick();

  // The window that was active when this one was made; disabled while it shows.
  QWidget *MainForm() const { return FMainForm; }

protected:
  void changeEvent(QEvent *AEvent) override;

private:
  void AnimationFrame();
  void RequestFrame();
  void AutoSizeCaption();
  void CenterCaption();
  void ApplyLook(bool AFullWidth);
  void ArrangeComponents();
  void FadeOut();
  QPointer<QWidget> FMainForm;
  bool FDeactivated = false;
  std::atomic<bool> FFramePending{false};
};

// The one window; none while no operation shows progress.
extern TFormZvProgressBar *ProgressBarForm;
extern qint32 ProgressBarMargin;

void StartProgressBar(const QString &ATitle, const QString &AText, qint32 AMax, bool AShowCancel);
void StartProgressBar(const QString &AText, qint32 AMax, bool AShowCancel);
void StartProgressBar(const QString &AText, qint32 AMax);
bool StepProgressBar(const QString &AText);
bool SetProgressBarPosition(qint32 AValue);
void StopProgressBar();

void InitializeZvProgressbarForm();
void FinalizeZvProgressbarForm();
