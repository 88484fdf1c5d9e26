/*
 * Checks the global language module by starting it before each test and finalizing it after, so
 * GlobalLanguage, the dispatcher and the search list begin in the same state every time. Some
 * tests check the dispatcher's start, how GlobalLanguage follows its active language, and how a
 * window's TsiLang, once attached with SetGlobalDispatcher, takes the current language and then
 * follows changes until the window is destroyed. Others load translation tables from UTF-16 text,
 * where a header line names a section and each row holds a key and one text per language separated
 * by the character 1. The rest check dialog captions drawn from the module's table and how a table
 * that cannot be read is reported.
 */
#include "lang/ZvLangGlobalDataModule.h"

#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvError.h"
#include "platform/forms/siLang.h"
#include "tests/common/ZvModalWatcher.h"
#include "tests/common/ZvTestMain.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <utility>

namespace {
// A window with a label and a button translated by its own translator.
struct TranslatedWindow {
  // Form is declared first, so it is built before the members below pass &Form as a parent. The
  // label, button and translator are its children and are destroyed with it, which is how the
  // window's scope ends the translator in the attach test.
  QWidget Form;
  QLabel *Label = new QLabel(QStringLiteral("design"), &Form);
  QPushButton *Button = new QPushButton(&Form);
  TsiLang *siLang = new TsiLang(&Form);
  TranslatedWindow() {
    Label->setObjectName(QStringLiteral("Label1"));
    Button->setObjectName(QStringLiteral("Button1"));
    // One text per language, in dispatcher order: Italian, English, then an empty third text that
    // makes language 3 fall back to the first text.
    siLang->AddRow(siLangSection::Captions, QStringLiteral("Label1"),
                   {QStringLiteral("Ciao"), QStringLiteral("Hello"), QString()});
    // A Hints row reaches the button's tool tip, not its caption; all three languages are given
    // here, so language 3 shows "Arrêt".
    siLang->AddRow(siLangSection::Hints, QStringLiteral("Button1"),
                   {QStringLiteral("Ferma"), QStringLiteral("Stop"), QStringLiteral("Arrêt")});
  }
};

// Copies the string's UTF-16 code units as raw bytes in host byte order, two bytes per unit, so
// "ab" gives 4 bytes. Tables are built this way because LoadTranslationData and the resource table
// take UTF-16 bytes.
QByteArray Utf16(const QString &AText) {
  return QByteArray(reinterpret_cast<const char *>(AText.utf16()), AText.size() * 2);
}
} // namespace

class TestLangGlobal : public QObject {
  Q_OBJECT
private slots:
  // Qt runs init before each test function and cleanup after it, so every test starts with a fresh
  // module and nothing attached by one test carries over to the next.
  void init() { InitializeZvLangGlobalDataModule(); }
  void cleanup() { FinalizeZvLangGlobalDataModule(); }

  void StartsInTheFirstLanguage() {
    // Before any switch the global language is the first one.
    QCOMPARE(GlobalLanguage, 1);
    TsiLangDispatcher *dispatcher = DataModuleZvLangGlobal->siLangDispatcherGlobal;
    QCOMPARE(dispatcher->ActiveLanguage(), 1);
    QCOMPARE(dispatcher->LangNames,
             QStringList({QStringLiteral("Italiano"), QStringLiteral("Inglese"), QStringLiteral("Francese")}));
    // The module's own translator is attached to its dispatcher and is the only entry in the
    // search list; later tests compare the list's size with 1 against this start.
    QCOMPARE(DataModuleZvLangGlobal->siLangGlobal->Dispatcher(), dispatcher);
    QCOMPARE(*DataModuleZvLangGlobal->siLangSearchStringList,
             QList<TsiLang *>({DataModuleZvLangGlobal->siLangGlobal}));
  }

  void GlobalLanguageFollowsTheDispatcher() {
    TsiLangDispatcher *dispatcher = DataModuleZvLangGlobal->siLangDispatcherGlobal;
    // Each pair is (language set on the dispatcher, GlobalLanguage expected afterwards). Setting 3
    // gives 2, and setting 0 gives 1, so GlobalLanguage does not copy every value it is given.
    const QList<QPair<int, int>> switches = {{2, 2}, {1, 1}, {3, 2}, {0, 1}, {1, 1}};
    for (const auto &[language, global] : switches) {
      dispatcher->SetActiveLanguage(language);
      QCOMPARE(GlobalLanguage, global);
    }
  }

  void AttachingNoTranslatorDoesNothing() {
    const qint32 attached = DataModuleZvLangGlobal->siLangDispatcherGlobal->AttachedCount();
    // A null translator changes neither the attached count nor the search list.
    SetGlobalDispatcher(nullptr);
    QCOMPARE(DataModuleZvLangGlobal->siLangDispatcherGlobal->AttachedCount(), attached);
    QCOMPARE(DataModuleZvLangGlobal->siLangSearchStringList->size(), 1);
  }

  void WindowTakesTheCurrentLanguageAndFollowsChanges() {
    TsiLangDispatcher *dispatcher = DataModuleZvLangGlobal->siLangDispatcherGlobal;
    // The language is switched before the window exists, so the checks after the attach show that
    // attaching applies the current language, not only later changes.
    dispatcher->SetActiveLanguage(2);
    {
      TranslatedWindow window;
      // Until it is attached, the label keeps the text it was created with.
      QCOMPARE(window.Label->text(), QStringLiteral("design"));
      // Attaching applies language 2 at once: the Captions row sets the label's text and the Hints
      // row sets the button's tool tip.
      SetGlobalDispatcher(window.siLang);
      QCOMPARE(window.Label->text(), QStringLiteral("Hello"));
      QCOMPARE(window.Button->toolTip(), QStringLiteral("Stop"));
      // Not registered for string searches.
      QCOMPARE(DataModuleZvLangGlobal->siLangSearchStringList->size(), 1);

      dispatcher->SetActiveLanguage(1);
      QCOMPARE(window.Label->text(), QStringLiteral("Ciao"));
      // An empty text comes from the default language.
      dispatcher->SetActiveLanguage(3);
      // Label1's third text is empty, so language 3 shows the first language's "Ciao", while the
      // button's non-empty third text is used as it stands.
      QCOMPARE(window.Label->text(), QStringLiteral("Ciao"));
      QCOMPARE(window.Button->toolTip(), QStringLiteral("Arrêt"));
    }
    // A window gone before the module no longer hears changes.
    dispatcher->SetActiveLanguage(2);
    // Only the module's own translator is still attached, so the destroyed window's translator was
    // removed from the dispatcher.
    QCOMPARE(dispatcher->AttachedCount(), 1);
  }

  void GlobalTableIsStoredInItsFormat() {
    QFile file(QStringLiteral(":/lang/ZvLangGlobalDataModule.sil"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // The resource starts with the UTF-16 bytes of the Captions section header followed by CR LF.
    QVERIFY(data.startsWith(Utf16(QStringLiteral("stCaptions_Unicode\r\n"))));
    const QStringList rows =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData()), data.size() / 2)
            .split(QStringLiteral("\r\n"));
    // The UTF-16 text is split on CR LF, so header lines count as rows too.
    QCOMPARE(rows.size(), 11 + 15);
    // A stored row: the key, the Italian text, then three empty texts, each followed by the
    // delimiter character 1.
    QVERIFY(rows.contains(QStringLiteral(u"Error\u0001Errore\u0001\u0001\u0001")));
  }

  void DialogCaptionsComeFromTheTable() {
    // Dialog button texts are looked up by their key; in language 1, "Yes To All" gives the
    // Italian text.
    QCOMPARE(Application().DialogText(QStringLiteral("Yes To All")), QStringLiteral("Sì a tutti"));
    // Given in the first language only: every language shows it.
    DataModuleZvLangGlobal->siLangDispatcherGlobal->SetActiveLanguage(2);
    // The table gives "Cancel" only in the first language, so language 2 still shows "Annulla".
    QCOMPARE(Application().DialogText(QStringLiteral("Cancel")), QStringLiteral("Annulla"));

    ZvModalWatcher watcher;
    Application().ShowException(EZvError(QStringLiteral("guasto")));
    QCOMPARE(watcher.Boxes.size(), 1);
    // Language 2 is still active here, yet the caption is "Errore", because the table's Error row
    // has text only in the first language.
    QCOMPARE(watcher.Boxes[0].Caption, QStringLiteral("Errore"));
    QCOMPARE(watcher.Boxes[0].Buttons, QStringList({QStringLiteral("OK")}));
  }

  void TableRowsAndLineBreaks() {
    TsiLang siLang(nullptr);
    const QChar d(1);
    // The first row comes before any section header and is dropped. The STR_A texts hold the
    // characters 0x19 and 0x1A, which load as one line break. The Help row has no line end after
    // it.
    const QString table = QStringLiteral("ignored") + d + QStringLiteral("x") + d + QStringLiteral("\r\n") +
                          QStringLiteral("stStrings_Unicode\r\n") +
                          QStringLiteral("STR_A") + d + QStringLiteral(u"riga uno\u0019\u001Ariga due") + d +
                          QStringLiteral("line") + d + d + QStringLiteral("\r\n") +
                          QStringLiteral("stDlgsCaptions_Unicode\r\n") +
                          QStringLiteral("Help") + d + QStringLiteral("Aiuto") + d;
    QVERIFY(siLang.LoadTranslationData(Utf16(table)));
    // Characters 0x19 followed by 0x1A become "\n" on load, giving two lines.
    QCOMPARE(siLang.GetText(siLangSection::Strings, QStringLiteral("STR_A")), QStringLiteral("riga uno\nriga due"));
    QCOMPARE(siLang.GetText(siLangSection::DlgsCaptions, QStringLiteral("Help")), QStringLiteral("Aiuto"));
    // A row before any section belongs to none; a missing row gives its key.
    QCOMPARE(siLang.GetText(siLangSection::Strings, QStringLiteral("ignored")), QStringLiteral("ignored"));
    siLang.SetActiveLanguage(2);
    // Language 2 takes STR_A's second text, "line".
    QCOMPARE(siLang.GetText(siLangSection::Strings, QStringLiteral("STR_A")), QStringLiteral("line"));
  }

  // Any line end ends a row; a row without its final delimiter (here the
  // middle one and the last one) keeps its last language.
  void RowsEndAtAnyLineEnd_data() {
    QTest::addColumn<QString>("lineEnd");
    QTest::newRow("CR LF") << "\r\n";
    QTest::newRow("LF") << "\n";
    QTest::newRow("CR") << "\r";
  }
  void RowsEndAtAnyLineEnd() {
    QFETCH(QString, lineEnd);
    const QChar d(1);
    // STR_A ends with its delimiter and a line end, STR_B has its line end but no final delimiter,
    // and STR_C has neither, since the text ends with it.
    const QString table = QStringLiteral("stStrings_Unicode") + lineEnd +
                          QStringLiteral("STR_A") + d + QStringLiteral("uno") + d + QStringLiteral("one") + d + lineEnd +
                          QStringLiteral("STR_B") + d + QStringLiteral("due") + d + QStringLiteral("two") + lineEnd +
                          QStringLiteral("STR_C") + d + QStringLiteral("tre") + d + QStringLiteral("three");
    TsiLang siLang(nullptr);
    QVERIFY(siLang.LoadTranslationData(Utf16(table)));
    // Language 2 reads each row's second text, which shows that every row was split at the right
    // place whatever the line end.
    siLang.SetActiveLanguage(2);
    for (const auto &[key, text] : {std::pair{"STR_A", "one"}, {"STR_B", "two"}, {"STR_C", "three"}})
      QCOMPARE(siLang.GetText(siLangSection::Strings, QString::fromLatin1(key)), QString::fromLatin1(text));
  }

  // The module's own table passes through the same load as any other.
  void UnreadableTableIsAnError_data() {
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("reason");
    const QString row = QStringLiteral("stStrings_Unicode\r\nSTR_A") + QChar(1) + QStringLiteral("uno") + QChar(1);
    QTest::newRow("missing") << QByteArray() << "No such file";
    // Appending one byte makes the byte count odd, so the data cannot be split into whole UTF-16
    // units.
    QTest::newRow("odd size") << Utf16(row) + QByteArray("x") << "not a UTF-16 table";
    QTest::newRow("UTF-8") << row.toUtf8() << "not a UTF-16 table";
  }
  void UnreadableTableIsAnError() {
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("table.sil"));
    // An empty content means no file is written, which gives the "missing" case.
    if (!content.isEmpty()) {
      QFile file(name);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(content);
    }
    TsiLang siLang(nullptr);
    try {
      LoadGlobalTable(&siLang, name);
      QFAIL("the table was read");
    } catch (const EZvError &E) {
      // Every failure gives a message that starts with the same phrase and then names its reason;
      // the message is printed if a check fails.
      QVERIFY2(E.Message().startsWith(QStringLiteral("Cannot read the translation table")), qPrintable(E.Message()));
      QVERIFY2(E.Message().contains(reason), qPrintable(E.Message()));
    }
    // A failed load leaves the translator without rows, so the lookup falls back to the key.
    QCOMPARE(siLang.GetText(siLangSection::Strings, QStringLiteral("STR_A")), QStringLiteral("STR_A"));
  }
};

ZV_TEST(TestLangGlobal)
#include "tst_LangGlobal.moc"
