/*
 * Checks the open-file registry. Name lookups ignore case but need the whole name, and handle and
 * index lookups return null when nothing matches. Removal by name drops only the first match. A
 * second test checks that InitializeZvFileUtils builds an empty global list and registers the
 * "ZvApplyShowed" window message, and that FinalizeZvFileUtils clears the global again even with
 * an entry still in it.
 */
#include "files/_ZvFileUtils.h"

#include "platform/machine/ZvWindowMessages.h"
#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QTest>

class TestOpenFileRegistry : public QObject {
  Q_OBJECT
private slots:
  void Lookups() {
    TzvHandleFileObjectList list;
    list.AddFileItem(7, "C:\\DATA\\A.TXT");
    list.AddFileItem(9, "C:\\data\\b.txt");
    list.AddFileItem(7, "c:\\data\\a.txt"); // duplicates are accepted
    QCOMPARE(list.Count(), 3);
    // Two entries match this name without regard to case; the lookup returns the first one added,
    // at index 0.
    QCOMPARE(list.GetFileItemByName("c:\\data\\a.txt"), list.GetFileItem(0));
    QVERIFY(!list.GetFileItemByName("c:\\data\\a.txt.bak"));
    QVERIFY(!list.GetFileItemByName("c:\\data\\a.tx"));
    QCOMPARE(list.GetFileItemByHandle(9)->FileName, QStringLiteral("C:\\data\\b.txt"));
    QVERIFY(!list.GetFileItemByHandle(8));
    QVERIFY(!list.GetFileItem(-1));
    QVERIFY(!list.GetFileItem(3));
    // Removal takes the first match only; an absent name changes nothing.
    list.DeleteFileItemByName("C:\\Data\\A.txt");
    QCOMPARE(list.Count(), 2);
    QCOMPARE(list.GetFileItem(1)->FileName, QStringLiteral("c:\\data\\a.txt"));
    list.DeleteFileItemByName("C:\\none");
    QCOMPARE(list.Count(), 2);
  }

  void StartAndStop() {
    ZvTestMachine machine;
    InitializeZvFileUtils();
    QVERIFY(HandleFileObjectList);
    QCOMPARE(HandleFileObjectList->Count(), 0);
    // Windows gives registered messages numbers from 0xC000 to 0xFFFF, and registering the same
    // name again must return the same number.
    QVERIFY(ZvApplyShowedMessage >= 0xC000 && ZvApplyShowedMessage <= 0xFFFF);
    QCOMPARE(RegisterWindowMessageW("ZvApplyShowed"), ZvApplyShowedMessage);
    HandleFileObjectList->AddFileItem(1, "C:\\x");
    FinalizeZvFileUtils();
    QVERIFY(!HandleFileObjectList);
  }
};
ZV_TEST(TestOpenFileRegistry)
#include "tst_FileCopyRegistry.moc"
