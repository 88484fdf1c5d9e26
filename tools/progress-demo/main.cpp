// Shows a nested progress session: dots, a determinate level inside them
// with the cancel button, then the dots again.
#include "files/ZvProgressbarForm.h"
#include "lang/ZvLangGlobalDataModule.h"
#include "platform/forms/ZvApplication.h"
#include "settings/_ZvDisplayUtils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTextStream>
#include <QThread>

namespace {
// Stands for a file operation on the UI thread: blocking pieces of work, a
// step after each, and no message handled in between.
void Work(int AMilliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < AMilliseconds) {
    QThread::msleep(50);
    StepProgressBar(QString());
  }
}

// Lets the main window show before the work starts.
void Idle(int AMilliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < AMilliseconds) {
    QThread::msleep(10);
    Application().ProcessMessages();
  }
}

void Phase(const char *AName) { QTextStream(stdout) << AName << Qt::endl; }
} // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  InitializeZvLangGlobalDataModule();
  InitializeZvProgressbarForm();
  SetFullWidthProgressStyle(true);

  QLabel mainForm(QStringLiteral("Orvalto"));
  mainForm.setAlignment(Qt::AlignCenter);
  mainForm.resize(480, 320);
  mainForm.move(400, 240);
  mainForm.show();
  mainForm.activateWindow();
  Application().SetMainForm(&mainForm);
  Idle(500);

  const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 4;
  StartProgressBar(QStringLiteral("Aggiornamento archivi"), QStringLiteral("Preparazione dei file..."), 0, false);
  Phase("dots");
  Work(seconds * 1000);

  StartProgressBar(QStringLiteral("Estrazione in corso..."), 40, true);
  Phase("bar");
  for (int i = 1; i <= 40; ++i) {
    QThread::msleep(seconds * 1000 / 20);
    if (!StepProgressBar(QStringLiteral("Estrazione del file %1 di 40").arg(i)))
      break;
  }
  StopProgressBar();
  Phase("dots again");
  Work(seconds * 1000);
  StopProgressBar();
  Phase("done");

  FinalizeZvProgressbarForm();
  FinalizeZvLangGlobalDataModule();
  return 0;
}
