#pragma once
// The application object: terminating flag, message processing, the screen
// cursor, simple message boxes and the generic error report.
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>

class QFontMetrics;
class QWidget;

enum class TCursor { crDefault, crHourGlass };

class TApplication {
public:
  QString Title = QStringLiteral("Orvalto");

  // Readies the application object; fonts the platform lacks get close stand-ins.
  void Initialize();

  // The program's main window, once the program has made it; none before
  // and after its life.
  QWidget *MainForm() const;
  void SetMainForm(QWidget *AForm);

  bool Terminated() const { return FTerminated; }
  // Marks the application as ending and rejects the dialogs that are open;
  // the message loop stops when control returns to it.
  void Terminate();
  // Handles the messages waiting in the queue, then returns.
  void ProcessMessages();

  TCursor ScreenCursor() const { return FCursor; }
  void SetScreenCursor(TCursor ACursor);

  // A message box with one OK button, under the application's title. Neither
  // box opens once the application is terminating.
  void ShowMessage(const QString &AText);
  // The generic error report: the error's own text in a plain error box.
  void ShowException(const std::exception &E);

  // Captions and button texts of the standard boxes ("Error", "OK", ...);
  // the language module supplies the translated ones.
  std::function<QString(const QString &AKey)> DialogText;

private:
  QString Text(const QString &AKey) const { return DialogText ? DialogText(AKey) : AKey; }
  QPointer<QWidget> FMainForm;
  bool FTerminated = false;
  TCursor FCursor = TCursor::crDefault;
};

TApplication &Application();

// Text from outside (a name, an error text) as it can be shown: control and
// formatting characters (line breaks, tabs, direction overrides) become a
// visible stand-in, so that the text cannot paint further lines or show
// itself reversed. AKeepNewlines keeps "\n" for texts of several lines.
QString ZvShownText(const QString &AText, bool AKeepNewlines = false);
// ZvShownText of a text cut in its middle to at most AMaxLength characters
// (an ellipsis stands for what was cut), so that both its ends show.
QString ZvBoundedText(const QString &AText, qsizetype AMaxLength, bool AKeepNewlines = false);
// A text from outside as one line of at most AWidth pixels in AMetrics' font,
// shortened in its middle; however long the text, only its ends are laid out.
QString ZvShownLine(const QString &AText, const QFontMetrics &AMetrics, int AWidth);

// Shows the hourglass for its own lifetime and the default cursor after it,
// whatever way the work in between ends.
class THourglass {
public:
  THourglass() { Application().SetScreenCursor(TCursor::crHourGlass); }
  ~THourglass() { Application().SetScreenCursor(TCursor::crDefault); }
  THourglass(const THourglass &) = delete;
  THourglass &operator=(const THourglass &) = delete;
};
