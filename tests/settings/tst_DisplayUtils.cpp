/*
 * Checks the screen helpers: scaling by pixels per inch with half-to-even rounding, placing a form
 * by anchor at a point or a control while keeping it on screen and above the taskbar, aligning a
 * label in a container, telling whether the cursor is over a control, and reading the taskbar
 * height. Each test builds a ScreenOfTest, whose machine fixes the screen, and calls Machine.Apply
 * again after changing its settings. Forms are frameless top-level widgets, so their positions
 * compare directly with screen points.
 */
#include "settings/_ZvDisplayUtils.h"

#include "tests/common/ZvTestMachine.h"
#include "tests/common/ZvTestMain.h"

#include <QTest>
#include <QWidget>
#include <optional>

namespace {
const QRect BottomTaskbar(0, 760, 1280, 40);

// A 1280 x 800 screen at 96 dpi with a 40-pixel taskbar at the bottom.
struct ScreenOfTest {
  ZvTestMachine Machine;
  explicit ScreenOfTest(const QRect &ATaskbar = BottomTaskbar, qint32 APixelsPerInch = 96) {
    Machine.Settings().Screen.Size = QSize(1280, 800);
    Machine.Settings().Screen.PixelsPerInch = APixelsPerInch;
    Machine.Settings().Screen.Taskbar = ATaskbar;
    Machine.Apply();
  }
};

std::unique_ptr<QWidget> Form(const QRect &AGeometry) {
  auto form = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
  form->setGeometry(AGeometry);
  return form;
}
} // namespace

class TestDisplayUtils : public QObject {
  Q_OBJECT
private slots:
  void ScalesToDpi_data() {
    QTest::addColumn<int>("ppi");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("96 keeps the value") << 96 << 250 << 250;
    // ScaleToDpi multiplies by ppi / 96 and rounds halves to even: 250 at 144 gives 375, 1 gives
    // 1.5 and so 2, 3 gives 4.5 and so 4, and 10 at 120 gives 12.5 and so 12.
    QTest::newRow("144, 250") << 144 << 250 << 375;
    QTest::newRow("144, 800") << 144 << 800 << 1200;
    QTest::newRow("144, 1.5 to even") << 144 << 1 << 2;
    QTest::newRow("144, 4.5 to even") << 144 << 3 << 4;
    QTest::newRow("120, 12.5 to even") << 120 << 10 << 12;
  }
  void ScalesToDpi() {
    QFETCH(int, ppi);
    QFETCH(int, value);
    QFETCH(int, expected);
    ScreenOfTest screen(BottomTaskbar, ppi);
    QCOMPARE(ScaleToDpi(value), expected);
  }

  void HalvingRoundsHalfToEven() {
    // Each pair is a value and its half: 5 halves to 2.5 and gives 2, 7 halves to 3.5 and gives 4,
    // and -5 and -7 mirror them as -2 and -4.
    const QList<QPair<int, int>> cases = {{5, 2}, {7, 4}, {6, 3}, {1, 0}, {3, 2}, {0, 0}, {-5, -2}, {-7, -4}};
    for (const auto &[value, half] : cases)
      QCOMPARE(HalfToEven(value), half);
  }

  void PlacesFormAt_data() {
    QTest::addColumn<QRect>("form");
    QTest::addColumn<TAnchorPosition>("anchor");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QRect>("taskbar");
    QTest::addColumn<QMargins>("invisible");
    QTest::addColumn<QPoint>("expected");
    const QRect f(33, 44, 300, 200);
    const QMargins none;
    // The form is 300 x 200: its right edge at 1480 passes 1280, so x becomes 1280 - 300 = 980.
    QTest::newRow("top-left past the right edge") << f << apTopLeft << QPoint(1180, 100) << BottomTaskbar << none << QPoint(980, 100);
    // 790 - 200 = 590 would put the form over the taskbar, so its bottom is moved to the taskbar's
    // top: 760 - 200 = 560.
    QTest::newRow("bottom-left kept above the taskbar") << f << apBottomLeft << QPoint(100, 790) << BottomTaskbar << none << QPoint(100, 560);
    QTest::newRow("centre") << f << apCenter << QPoint(640, 400) << BottomTaskbar << none << QPoint(490, 300);
    // 100 - 150 and 50 - 100 are both negative and clamp to 0.
    QTest::newRow("negative left and top become 0") << f << apCenter << QPoint(100, 50) << BottomTaskbar << none << QPoint(0, 0);
    // Half of 201 is 100.5, which rounds to 100, so the top is 400 - 100 = 300; half of 203 is
    // 101.5, which rounds to 102 and gives 298.
    QTest::newRow("middle-left, 100.5 to even") << QRect(0, 0, 300, 201) << apMiddleLeft << QPoint(10, 400) << BottomTaskbar << none << QPoint(10, 300);
    QTest::newRow("middle-left, 101.5 to even") << QRect(0, 0, 300, 203) << apMiddleLeft << QPoint(10, 400) << BottomTaskbar << none << QPoint(10, 298);
    QTest::newRow("top-centre, 150.5 to even") << QRect(0, 0, 301, 200) << apTopCenter << QPoint(640, 10) << BottomTaskbar << none << QPoint(490, 10);
    QTest::newRow("bottom-right") << f << apBottomRight << QPoint(1280, 760) << BottomTaskbar << none << QPoint(980, 560);
    QTest::newRow("top-right") << f << apTopRight << QPoint(700, 0) << BottomTaskbar << none << QPoint(400, 0);
    QTest::newRow("unknown anchor keeps the place") << f << TAnchorPosition(9) << QPoint(700, 0) << BottomTaskbar << none << QPoint(33, 44);
    QTest::newRow("side taskbar puts the top at 0") << f << apTopLeft << QPoint(200, 100) << QRect(0, 0, 60, 800) << none << QPoint(200, 0);
    // With no taskbar, the form's bottom at 590 + 200 = 790 fits on the 800-pixel screen, so the
    // form stays where it is.
    QTest::newRow("no taskbar") << f << apBottomLeft << QPoint(100, 790) << QRect() << none << QPoint(100, 590);
    // Only the drawn frame counts: the invisible border lies left of the point.
    QTest::newRow("invisible borders") << f << apTopLeft << QPoint(100, 100) << BottomTaskbar << QMargins(7, 0, 7, 7) << QPoint(93, 100);
    // The drawn frame is 300 - 14 by 200 - 7, or 286 x 193. Its right edge sits on 1280 and its
    // bottom on the taskbar at 760, while the 7-pixel right border lies outside it.
    QTest::newRow("invisible borders at the bottom edge") << f << apBottomRight << QPoint(1280, 800) << BottomTaskbar << QMargins(7, 0, 7, 7) << QPoint(1280 - 286 - 7, 760 - 193);
  }
  void PlacesFormAt() {
    QFETCH(QRect, form);
    QFETCH(TAnchorPosition, anchor);
    QFETCH(QPoint, point);
    QFETCH(QRect, taskbar);
    QFETCH(QMargins, invisible);
    QFETCH(QPoint, expected);
    ScreenOfTest screen(taskbar);
    if (!invisible.isNull()) {
      screen.Machine.Settings().Screen.InvisibleBorders = invisible;
      screen.Machine.Apply();
    }
    auto window = Form(form);
    PlaceFormAt(window.get(), point.x(), point.y(), anchor);
    QCOMPARE(window->pos(), expected);
  }

  void PlacesFormOnScreenAndControl() {
    ScreenOfTest screen(BottomTaskbar, 144);
    auto owner = Form(QRect(100, 100, 400, 300));
    QWidget control(owner.get());
    control.setGeometry(20, 30, 100, 50);

    auto form = Form(QRect(0, 0, 50, 40));
    PlaceForm(form.get(), apCenter);
    // Centred on the screen's middle (640, 400), the 50 x 40 form is at (615, 380).
    QCOMPARE(form->pos(), QPoint(615, 380));
    PlaceForm(form.get(), &control, apBottomRight);
    // The control is at (120, 130) on the screen, its owner's place plus its own, and is 100 x 50.
    // Its bottom-right corner (220, 180), less 50 x 40, gives (170, 140).
    QCOMPARE(form->pos(), QPoint(170, 140));
    // Offsets are scaled: 10 and 20 at 144 dpi are 15 and 30.
    PlaceForm(form.get(), &control, apTopLeft, 10, 20);
    QCOMPARE(form->pos(), QPoint(135, 160));
    // A form as the control: its own place is in screen coordinates.
    PlaceForm(form.get(), owner.get(), apTopRight);
    QCOMPARE(form->pos(), QPoint(450, 100));
  }

  void AlignsLabel_data() {
    QTest::addColumn<TAnchorPosition>("anchor");
    QTest::addColumn<QSize>("label");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<QPoint>("expected");
    // The container is 200 x 100; the label starts at (5, 6).
    QTest::newRow("centre, 41 high") << apCenter << QSize(61, 41) << QPoint() << QPoint(70, 30);
    QTest::newRow("top-left") << apTopLeft << QSize(61, 41) << QPoint() << QPoint(0, 0);
    // Free space is halved to even: (100 - 43) / 2 = 28.5 gives 28, just as (200 - 61) / 2 = 69.5
    // and (100 - 41) / 2 = 29.5 give 70 and 30 for the centre row.
    QTest::newRow("middle-left") << apMiddleLeft << QSize(61, 43) << QPoint() << QPoint(0, 28);
    QTest::newRow("bottom-left") << apBottomLeft << QSize(61, 41) << QPoint() << QPoint(0, 59);
    QTest::newRow("bottom-right") << apBottomRight << QSize(61, 41) << QPoint() << QPoint(139, 59);
    QTest::newRow("top-right") << apTopRight << QSize(61, 41) << QPoint() << QPoint(139, 0);
    QTest::newRow("top-centre, 31.5 to even") << apTopCenter << QSize(63, 41) << QPoint() << QPoint(68, 0);
    // Even at 144 dpi, the offsets (-3, 7) are added as given to 68 and 0.
    QTest::newRow("offsets are not scaled") << apTopCenter << QSize(63, 41) << QPoint(-3, 7) << QPoint(65, 7);
    QTest::newRow("unknown anchor only adds the offsets") << TAnchorPosition(7) << QSize(61, 41) << QPoint(1, 2) << QPoint(6, 8);
  }
  void AlignsLabel() {
    QFETCH(TAnchorPosition, anchor);
    QFETCH(QSize, label);
    QFETCH(QPoint, offset);
    QFETCH(QPoint, expected);
    ScreenOfTest screen(BottomTaskbar, 144);
    QWidget container;
    container.resize(200, 100);
    QWidget parent;
    parent.resize(500, 500);
    QWidget control(&parent);
    // The control's own parent is not the container; only the container's size enters the result.
    control.setGeometry(QRect(QPoint(5, 6), label));
    AlignLabel(&control, &container, anchor, offset.x(), offset.y());
    QCOMPARE(control.pos(), expected);

    // Without a container the parent is used.
    QWidget inside(&container);
    inside.setGeometry(QRect(QPoint(5, 6), label));
    AlignLabel(&inside, anchor, offset.x(), offset.y());
    QCOMPARE(inside.pos(), expected);
  }

  void AlignsLabelWithNoContainerAtAll() {
    QWidget control;
    control.setGeometry(5, 6, 30, 20);
    AlignLabel(&control, nullptr, apBottomRight);
    // With no parent and no container the space is 0 x 0, so bottom-right gives (0 - 30, 0 - 20).
    QCOMPARE(control.pos(), QPoint(-30, -20));
  }

  void TellsMouseOverControl_data() {
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<bool>("over");
    // The control covers (110, 110) to (160, 130), right and bottom edges excluded.
    QTest::newRow("top-left corner") << QPoint(110, 110) << true;
    QTest::newRow("last pixel") << QPoint(159, 129) << true;
    QTest::newRow("on the right edge") << QPoint(160, 115) << false;
    QTest::newRow("on the bottom edge") << QPoint(115, 130) << false;
    QTest::newRow("left of it") << QPoint(109, 115) << false;
  }
  void TellsMouseOverControl() {
    QFETCH(QPoint, cursor);
    QFETCH(bool, over);
    ScreenOfTest screen;
    screen.Machine.Settings().Screen.Cursor = cursor;
    screen.Machine.Apply();
    auto window = Form(QRect(100, 100, 400, 300));
    QWidget control(window.get());
    control.setGeometry(10, 10, 50, 20);
    QCOMPARE(IsMouseOverControl(&control), over);
    // A null control is never under the cursor, and neither is any control once reading the cursor
    // fails.
    QVERIFY(!IsMouseOverControl(nullptr));
    screen.Machine.Settings().Screen.CursorFails = true;
    screen.Machine.Apply();
    QVERIFY(!IsMouseOverControl(&control));
  }

  void TaskbarHeight_data() {
    QTest::addColumn<QRect>("taskbar");
    QTest::addColumn<int>("height");
    QTest::newRow("bottom") << BottomTaskbar << 40;
    QTest::newRow("top") << QRect(0, 0, 1280, 30) << 30;
    QTest::newRow("side reports its full height") << QRect(1220, 0, 60, 800) << 800;
    QTest::newRow("none") << QRect() << 0;
    // Only 2 of the taskbar's 40 rows lie on the 800-pixel screen, and this counts as hidden,
    // giving 0.
    QTest::newRow("hidden below the screen") << QRect(0, 798, 1280, 40) << 0;
  }
  void TaskbarHeight() {
    QFETCH(QRect, taskbar);
    QFETCH(int, height);
    ScreenOfTest screen(taskbar);
    QCOMPARE(GetTaskbarHeight(), height);
  }
};

ZV_TEST(TestDisplayUtils)
#include "tst_DisplayUtils.moc"
