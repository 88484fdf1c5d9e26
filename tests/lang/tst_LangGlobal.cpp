#include "lang/ZvLangGlobalDataModule.h"

#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvError.h"
#include "platform/forms/siLang.h"
#include "tests/common/ZvModalWatcher.h"
#include "tests/common/ZvTestMain.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {
// A window with a label and a button translated by its own translator.
struct TranslatedWindow {
  QWidget Form;
  QLabel *Label = new QLabel(QStringLiteral("design"), &Form);
  QPushButton *Button = new QPushButton(&Form);
  TsiLang *siLang = new TsiLang(&Form);
  TranslatedWindow() {
    Label->setObjectName(QStringLiteral("Label1"));
    Button->setObjectName(QStringLiteral("Button1"));
    siLang->AddRow(siLangSection::Captions, QStringLiteral("Label1"),
                   {QStringLiteral("Ciao"), QStringLiteral("Hello"), QString()});
    siLang->AddRow(siLangSection::Hints, QStringLiteral("Button1"),
                   {QStringLiteral("Ferma"), QStringLiteral("Stop"), QStringLiteral("Arrêt")});
  }
};

QByteArray Utf16(const QString &AText) {
  return QByteArray(reinterpret_cast<const char *>(AText.utf16()), AText.size() * 2);
}
} // namespace

class TestLangGlobal : public QObject {
  Q_OBJECT
private slots:
  void init() { InitializeZvLangGlobalDataModule(); }
  void cleanup() { FinalizeZvLangGlobalDataModule(); }

  void StartsInTheFirstLanguage() {
    QCOMPARE(GlobalLanguage, 1);
    TsiLangDispatcher *dispatcher = DataModuleZvLangGlobal->siLangDispatcherGlobal;
    QCOMPARE(dispatcher->ActiveLanguage(), 1);
    QCOMPARE(dispatcher->LangNames,
             QStringList({QStringLiteral("Italiano"), QStringLiteral("Inglese"), QStringLiteral("Francese")}));
    QCOMPARE(DataModuleZvLangGlobal->siLangGlobal->Dispatcher(), dispatcher);
    QCOMPARE(*DataModuleZvLangGlobal->siLangSearchStringList,
             QList<TsiLang *>({DataModuleZvLangGlobal->siLangGlobal}));
  }

  void GlobalLanguageFollowsTheDispatcher() {
    TsiLangDispatcher *dispatcher = DataModuleZvLangGlobal->siLangDispatcherGlobal;
    const QList<QPair<int, int>> switches = {{2, 2}, {1, 1}, {3, 2}, {0, 1}, {1, 1}};
    for (const auto &[language, global] : switches) {
      dispatcher->SetActiveLanguage(language);
      QCOMPARE(GlobalLanguage, global);
    }
  }

  void AttachingNoTranslatorDoesNothing() {
    const qint32 attached = DataModuleZvLangGlobal->siLangDispatcherGlobal->AttachedCount();
    SetGlobalDispatcher(nullptr);
    QCOMPARE(DataModuleZvLangGlobal->siLangDispatcherGlobal->AttachedCount(), attached);
    QCOMPARE(DataModuleZvLangGlobal->siLangSearchStringList->size(), 1);
  }

  void WindowTakesTheCurrentLanguageAndFollowsChanges() {
    TsiLangDispatcher *dispatcher = DataModuleZvLangGlobal->siLangDispatcherGlobal;
    dispatcher->SetActiveLanguage(2);
    {
      TranslatedWindow window;
      QCOMPARE(window.Label->text(), QStringLiteral("design"));
      SetGlobalDispatcher(window.siLang);
      QCOMPARE(window.Label->text(), QStringLiteral("Hello"));
      QCOMPARE(window.Button->toolTip(), QStringLiteral("Stop"));
      // Not registered for string searches.
      QCOMPARE(DataModuleZvLangGlobal->siLangSearchStringList->size(), 1);

      dispatcher->SetActiveLanguage(1);
      QCOMPARE(window.Label->text(), QStringLiteral("Ciao"));
      // An empty text comes from the default language.
      dispatcher->SetActiveLanguage(3);
      QCOMPARE(window.Label->text(), QStringLiteral("Ciao"));
      QCOMPARE(window.Button->toolTip(), QStringLiteral("Arrêt"));
    }
    // A window gone before the module no longer hears changes.
    dispatcher->SetActiveLanguage(2);
    QCOMPARE(dispatcher->AttachedCount(), 1);
  }

  void GlobalTableIsStoredInItsFormat() {
    QFile file(QStringLiteral(":/lang/ZvLangGlobalDataModule.sil"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    QVERIFY(data.startsWith(Utf16(QStringLiteral("stCaptions_Unicode\r\n"))));
    const QStringList rows =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData()), data.size() / 2)
            .split(QStringLiteral("\r\n"));
    QCOMPARE(rows.size(), 11 + 15);
    QVERIFY(rows.contains(QStringLiteral(u"Error\u0001Errore\u0001\u0001\u0001")));
  }

  void DialogCaptionsComeFromTheTable() {
    QCOMPARE(Application().DialogText(QStringLiteral("Yes To All")), QStringLiteral("Sì a tutti"));
    // Given in the first language only: every language shows it.
    DataModuleZvLangGlobal->siLangDispatcherGlobal->SetActiveLanguage(2);
    QCOMPARE(Application().DialogText(QStringLiteral("Cancel")), QStringLiteral("Annulla"));

    ZvModalWatcher watcher;
    Application().ShowException(EZvError(QStringLiteral("guasto")));
    QCOMPARE(watcher.Boxes.size(), 1);
    QCOMPARE(watcher.Boxes[0].Caption, QStringLiteral("Errore"));
    QCOMPARE(watcher.Boxes[0].Buttons, QStringList({QStringLiteral("OK")}));
  }

  void TableRowsAndLineBreaks() {
    TsiLang siLang(nullptr);
    const QChar d(1);
    const QString table = QStringLiteral("ignored") + d + QStringLiteral("x") + d + QStringLiteral("\r\n") +
                          QStringLiteral("stStrings_Unicode\r\n") +
                          QStringLiteral("STR_A") + d + QStringLiteral(u"riga uno\u0019\u001Ariga due") + d +
                          QStringLiteral("line") + d + d + QStringLiteral("\r\n") +
                          QStringLiteral("stDlgsCaptions_Unicode\r\n") +
                          QStringLiteral("Help") + d + QStringLiteral("Aiuto") + d;
    siLang.LoadTranslationData(Utf16(table));
    QCOMPARE(siLang.GetText(siLangSection::Strings, QStringLiteral("STR_A")), QStringLiteral("riga uno\nriga due"));
    QCOMPARE(siLang.GetText(siLangSection::DlgsCaptions, QStringLiteral("Help")), QStringLiteral("Aiuto"));
    // A row before any section belongs to none; a missing row gives its key.
    QCOMPARE(siLang.GetText(siLangSection::Strings, QStringLiteral("ignored")), QStringLiteral("ignored"));
    siLang.SetActiveLanguage(2);
    QCOMPARE(siLang.GetText(siLangSection::Strings, QStringLiteral("STR_A")), QStringLiteral("line"));
  }
};

ZV_TEST(TestLangGlobal)
#include "tst_LangGlobal.moc"
