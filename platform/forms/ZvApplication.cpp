#include "platform/forms/ZvApplication.h"

#include "platform/machine/ZvError.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QTranslator>

namespace {
// The few texts of Qt's dialogs that its Italian translation lacks, and those
// of our own stand-ins.
class TMissingItalianTexts : public QTranslator {
public:
  using QTranslator::QTranslator;

  bool isEmpty() const override { return false; }
  QString translate(const char *AContext, const char *ASourceText, const char *, int) const override {
    static const QHash<QPair<QByteArray, QByteArray>, QString> texts = {
        {{"QAbstractFileIconProvider", "Folder"}, QStringLiteral("Cartella")},
        {{"TFileOpenDialog", "The folder's path holds \"\\\", which Windows names cannot hold: choose another folder."},
         QStringLiteral("Il percorso della cartella contiene \"\\\", che Windows non ammette nei nomi: scegline un'altra.")},
    };
    return texts.value({AContext, ASourceText});
  }
};
} // namespace

TApplication &Application() {
  static TApplication application;
  return application;
}

void TApplication::Initialize() {
  // Narrow faces first: texts measured for Tahoma must still fit their controls.
  const QStringList sansSerif = {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow"),
                                 QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans"),
                                 QStringLiteral("DejaVu Sans")};
  QFont::insertSubstitutions(QStringLiteral("Tahoma"), sansSerif);
  QFont::insertSubstitutions(QStringLiteral("Segoe UI"), sansSerif);
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), sansSerif);

  // Qt's own dialogs and buttons (the folder picker) speak Italian, as the
  // program does, and show dates and numbers as in Italy. Without the
  // translations they stay in English.
  QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
  static QPointer<QTranslator> missingTexts;
  if (!missingTexts && QCoreApplication::instance()) {
    missingTexts = new TMissingItalianTexts(QCoreApplication::instance());
    QCoreApplication::installTranslator(missingTexts);
  }
  static QPointer<QTranslator> qtTexts;
  if (!qtTexts && QCoreApplication::instance()) {
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale(QLocale::Italian, QLocale::Italy), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      QCoreApplication::installTranslator(translator);
      qtTexts = translator;
    } else {
      delete translator;
    }
  }
}

QWidget *TApplication::MainForm() const { return FMainForm; }

void TApplication::SetMainForm(QWidget *AForm) { FMainForm = AForm; }

void TApplication::Terminate() {
  FTerminated = true;
  // Whatever dialog is open gives way; the code that opened it finds the
  // application terminating when the dialog returns.
  for (QWidget *window : QApplication::topLevelWidgets())
    if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
      dialog->reject();
  QCoreApplication::quit();
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::SetScreenCursor(TCursor ACursor) {
  if (ACursor == FCursor)
    return;
  if (ACursor == TCursor::crHourGlass)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
  FCursor = ACursor;
}

QString ZvShownText(const QString &AText, bool AKeepNewlines) {
  QString shown;
  shown.reserve(AText.size());
  for (const char32_t c : AText.toUcs4()) {
    const QChar::Category category = QChar::category(c);
    const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                        category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
    if (hidden && !(AKeepNewlines && c == U'\n'))
      shown += QChar(QChar::ReplacementCharacter);
    else
      shown += QString::fromUcs4(&c, 1);
  }
  return shown;
}

namespace {
const QChar Ellipsis(0x2026);

// At most AMaxLength characters of AText: its two ends around an ellipsis,
// cut between characters as the user sees them (a letter with its accents,
// a surrogate pair, a flag).
QString CutMiddle(const QString &AText, qsizetype AMaxLength) {
  if (AText.size() <= AMaxLength)
    return AText;
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, AText);
  characters.setPosition((AMaxLength - 1) / 2);
  const qsizetype head = characters.isAtBoundary() ? characters.position() : characters.toPreviousBoundary();
  characters.setPosition(AText.size() - AMaxLength / 2);
  const qsizetype tail = characters.isAtBoundary() ? characters.position() : characters.toNextBoundary();
  return AText.left(head) + Ellipsis + AText.mid(tail);
}

// Lines and words of a box's text stay within bounds: a box never grows
// past the screen nor lays out a whole outside text.
constexpr qsizetype MaxBoxLength = 1000;
constexpr int MaxBoxLines = 20;
constexpr int MaxBoxWordWidth = 400;

QString BoundedBoxText(const QString &AText, const QFontMetrics &AMetrics) {
  QStringList lines = ZvBoundedText(AText, MaxBoxLength, true).split(QLatin1Char('\n'));
  if (lines.size() > MaxBoxLines)
    lines = lines.mid(0, MaxBoxLines / 2) + QStringList(Ellipsis) +
            lines.mid(lines.size() - (MaxBoxLines - 1) / 2);
  // A word too wide for a line would be cut at the box's right edge: its
  // middle goes instead, so that its end (a name's extension) shows.
  for (QString &line : lines) {
    QStringList words = line.split(QLatin1Char(' '));
    for (QString &word : words)
      if (AMetrics.horizontalAdvance(word) > MaxBoxWordWidth)
        word = AMetrics.elidedText(word, Qt::ElideMiddle, MaxBoxWordWidth);
    line = words.join(QLatin1Char(' '));
  }
  return lines.join(QLatin1Char('\n'));
}

void ShowBox(QMessageBox::Icon AIcon, const QString &ACaption, const QString &AText,
             const QString &AOkText) {
  QMessageBox box(AIcon, ACaption, QString(), QMessageBox::NoButton, QApplication::activeWindow());
  // Texts from outside (names, error texts) are shown as they are, never as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(BoundedBoxText(AText, box.fontMetrics()));
  box.addButton(AOkText, QMessageBox::AcceptRole);
  // The hourglass of a running operation must not hide the box's own cursor.
  const bool hourglass = QApplication::overrideCursor() != nullptr;
  if (hourglass)
    QApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  if (hourglass)
    QApplication::restoreOverrideCursor();
}
} // namespace

QString ZvBoundedText(const QString &AText, qsizetype AMaxLength, bool AKeepNewlines) {
  return ZvShownText(CutMiddle(AText, qMax<qsizetype>(AMaxLength, 1)), AKeepNewlines);
}

QString ZvShownLine(const QString &AText, const QFontMetrics &AMetrics, int AWidth) {
  // Four characters a pixel: more than a line of that width shows, but for
  // marks that take no room.
  return AMetrics.elidedText(ZvBoundedText(AText, 4 * qMax(AWidth, 1)), Qt::ElideMiddle, AWidth);
}

// Once the application is ending no box opens: nothing would close it, and
// what it says is the echo of the cancel.
void TApplication::ShowMessage(const QString &AText) {
  if (FTerminated)
    return;
  ShowBox(QMessageBox::NoIcon, Title, AText, Text(QStringLiteral("OK")));
}

void TApplication::ShowException(const std::exception &E) {
  if (FTerminated)
    return;
  ShowBox(QMessageBox::Critical, Text(QStringLiteral("Error")), ExceptionMessage(E),
          Text(QStringLiteral("OK")));
}
