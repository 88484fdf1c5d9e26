// The progress window's components, texts, colours and layout.
#include "ZvProgressbarForm.h"

#include "platform/forms/AdvProgressBar.h"
#include "platform/forms/ExtCtrls.h"
#include "platform/forms/ZvScreen.h"
#include "platform/forms/siLang.h"
#include "settings/_ZvDisplayUtils.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {
const QColor BackColor(0xD1, 0xF4, 0xCC);
const QColor TextColor(0x00, 0x2B, 0x00);
const QColor ButtonTextColor(0x00, 0x40, 0x00);
const QColor DotOutline(0xCA, 0xF2, 0xC4);

// DejaVu Sans is the fallback family; the pixel size is scaled.
QFont Font(const QString &AFamily, qint32 APixels) {
  QFont font;
  font.setFamilies({AFamily, QStringLiteral("DejaVu Sans")});
  font.setPixelSize(ScaleToDpi(APixels));
  return font;
}

// A cross in a circle, drawn rather than shipped as an image.
QIcon CancelIcon() {
  // 32 px to match the icon size set on the button; the transparent fill lets the button show
  // outside the circle.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xC6, 0x28, 0x28));
  // Inset by 1 px so the antialiased edge is not clipped. The cross runs symmetrically about the
  // centre at 16.
  painter.drawEllipse(QRectF(1, 1, 30, 30));
  painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
  painter.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
  return QIcon(pixmap);
}

QLabel *NewLabel(const QString &AName, const QString &AText, Qt::Alignment AAlignment,
                 qint32 AFontPixels, QWidget *AParent) {
  auto *label = new QLabel(AText, AParent);
  label->setObjectName(AName);
  label->setAlignment(AAlignment);
  label->setFont(Font(QStringLiteral("Segoe UI"), AFontPixels));
  return label;
}
} // namespace

void TFormZvProgressBar::CreateComponents() {
  PanelBody = new QFrame(this);
  PanelBody->setObjectName(QStringLiteral("PanelBody"));
  cxLabelProgressBar = NewLabel(QStringLiteral("cxLabelProgressBar"), QStringLiteral("Operazione in corso..."),
                                Qt::AlignLeft | Qt::AlignTop, 19, PanelBody);
  PanelBottom = new QFrame(this);
  PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
  // The palette of the dots, never shown.
  d1 = new TShape(PanelBottom, DotOutline, QColor(0xB0, 0xEC, 0xA8));
  d2 = new TShape(PanelBottom, DotOutline, QColor(0x94, 0xE6, 0x88));
  d3 = new TShape(PanelBottom, DotOutline, QColor(0x6A, 0xDC, 0x5A));
  d4 = new TShape(PanelBottom, DotOutline, QColor(0x36, 0xAF, 0x25));
  d5 = new TShape(PanelBottom, DotOutline, QColor(0x28, 0x82, 0x1C));
  d6 = new TShape(PanelBottom, DotOutline, QColor(0x15, 0x44, 0x0F));
  const struct {
    TShape *Shape;
    double Lag;
  } lags[] = {{d1, 0.085}, {d2, 0.065}, {d3, 0.045}, {d4, 0.025}, {d5, 0.013}, {d6, 0}};
  QList<TZvDotStyle> styles;
  for (const auto &dot : lags) {
    // Only the colours are copied into the styles, so the animation thread never reads these
    // widgets.
    dot.Shape->hide();
    styles.append({dot.Shape->PenColor, dot.Shape->BrushColor, dot.Lag});
  }
  // Made before the paint box's handler, which reads it, can run.
  Animation = std::make_unique<TZvProgressAnimation>(styles);
  PaintBoxProgress = new TPaintBox(PanelBottom);
  PaintBoxProgress->OnPaint = [this](QPainter &ACanvas) { PaintStrip(ACanvas); };
  ProgressBar = new TAdvProgressBar(PanelBody);
  ProgressBar->BarColor = QColor(0x00, 0xFF, 0x00);
  cxLabelTitle = NewLabel(QStringLiteral("cxLabelTitle"), QStringLiteral("Attendere..."),
                          Qt::AlignHCenter | Qt::AlignBottom, 21, PanelBody);
  // Shown only when Start receives a title; while hidden, SaveLevel saves an empty title.
  cxLabelTitle->hide();
  BtnCancel = new QPushButton(CancelIcon(), QStringLiteral("Interrompi"), PanelBody);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  BtnCancel->setToolTip(QStringLiteral("Interrompi"));
  BtnCancel->setCursor(Qt::PointingHandCursor);
  BtnCancel->setIconSize(QSize(32, 32));
  BtnCancel->setFont(Font(QStringLiteral("MS Sans Serif"), 13));
  // Hidden until StartProgressBar asks for it.
  BtnCancel->hide();
  connect(BtnCancel, &QPushButton::clicked, this, [this] { BtnCancelClick(); });
}

void TFormZvProgressBar::AddTranslations() {
  siLang1 = new TsiLang(this);
  const QString none;
  // Each row gives the Italian and English texts, with the last column left empty.
  siLang1->AddRow(siLangSection::Captions, objectName(),
                  {QStringLiteral("FormZvW8ProgressBar"), QStringLiteral("FormZvW8ProgressBar"), none});
  siLang1->AddRow(siLangSection::Captions, BtnCancel->objectName(),
                  {QStringLiteral("Interrompi"), QStringLiteral("Stop"), none});
  siLang1->AddRow(siLangSection::Hints, BtnCancel->objectName(),
                  {QStringLiteral("Interrompi"), QStringLiteral("Stop"), none});
  siLang1->AddRow(siLangSection::Captions, cxLabelProgressBar->objectName(),
                  {QStringLiteral("Operazione in corso..."), QStringLiteral("Processing..."), none});
  siLang1->AddRow(siLangSection::Captions, cxLabelTitle->objectName(),
                  {QStringLiteral("Attendere..."), QStringLiteral("Please wait..."), none});
}

void TFormZvProgressBar::ApplyLook(bool AFullWidth) {
  // The non-full-width look takes the palette's button colour and an outset border on the body.
  const QColor back = AFullWidth ? BackColor : QApplication::palette().color(QPalette::Button);
  const QString bevel = AFullWidth ? QString() : QStringLiteral("QFrame#PanelBody { border: 2px outset; }");
  // Its own colours, whatever style the application uses. A window whose
  // alpha is painted leaves its own background to the panels.
  const QString windowBack = FAlphaEffects.isEmpty() ? back.name() : QStringLiteral("transparent");
  // The placeholders are filled in order: %1 background, %2 text, %3 button text, %4 window
  // background.
  setStyleSheet(QStringLiteral("#FormZvProgressBar { background-color: %4; } QFrame { background-color: %1; }"
                               "QLabel { background: transparent; color: %2; }"
                               "QPushButton#BtnCancel { background-color: %1; color: %3;"
                               " border: 1px solid %2; padding: 2px; }"
                               "QToolTip { background-color: %1; color: %2; }")
                    .arg(back.name(), TextColor.name(), ButtonTextColor.name(), windowBack) +
                bevel);
  // Kept for PaintStrip, which fills the strip itself instead of relying on the style sheet.
  FBackColor = back;
  ProgressBar->Color = back;
  // Only the full-width style fades in, so any other look is made fully opaque here. In the
  // full-width case, the alpha is left to FormCreate and the fades.
  if (!AFullWidth)
    SetAlphaBlendValue(255);
}

void TFormZvProgressBar::ArrangeComponents() {
  const qint32 W = width();
  const qint32 bottomHeight = ScaleToDpi(30);
  // The strip takes the bottom 30 scaled pixels and the body the rest.
  const qint32 bodyHeight = height() - bottomHeight;
  const qint32 barHeight = ScaleToDpi(8);
  PanelBody->setGeometry(0, 0, W, bodyHeight);
  PanelBottom->setGeometry(0, bodyHeight, W, bottomHeight);
  PaintBoxProgress->setGeometry(0, 0, W, bottomHeight);
  cxLabelTitle->setGeometry(0, 0, W, ScaleToDpi(44));
  ProgressBar->setGeometry(0, bodyHeight - barHeight, W, barHeight);
  const QSize button(ScaleToDpi(113), ScaleToDpi(45));
  const qint32 margin = ScaleToDpi(12);
  // The button sits right-aligned, 12 px clear of the edge and of the bar. If ScaleToDpi left
  // numbers unchanged, a 965×198 window would put it at x 840, y 103.
  BtnCancel->setGeometry(W - button.width() - margin,
                         bodyHeight - barHeight - button.height() - margin, button.width(),
                         button.height());
}

void TFormZvProgressBar::Initialize() {
  const bool fullWidth = FullWidthProgressStyle();
  ApplyLook(fullWidth);
  QRect area = geometry();
  // The full-width style spans the screen from its left edge.
  if (fullWidth) {
    area.setLeft(0);
    area.setWidth(ScreenSize().width());
  }
  AutoSizeCaption();
  const qint32 wrapWidth = ScaleToDpi(800);
  // A caption wider than 800 wraps at that width, and its height is then computed again.
  if (cxLabelProgressBar->width() > wrapWidth) {
    cxLabelProgressBar->setWordWrap(true);
    cxLabelProgressBar->resize(wrapWidth, cxLabelProgressBar->height());
    AutoSizeCaption();
  }
  qint32 height = cxLabelProgressBar->height() + PanelBottom->height() + 2 * ProgressBarMargin;
  // DefaultHeight only ever grows. With DefaultHeight 250, a 40-high caption, a 30-high strip and
  // a margin of 40, the window stays 250 high (40 + 30 + 80 = 150). A 180-high caption gives 290,
  // which becomes the new DefaultHeight.
  if (DefaultHeight > height)
    height = DefaultHeight;
  else
    DefaultHeight = height;
  area.setHeight(height);
  setGeometry(area);
  // Must follow setGeometry, because it reads width() and height().
  ArrangeComponents();
  PlaceForm(this, apCenter);
  CenterCaption();
  // Lets the animation thread see the new width and strip height.
  PublishView();
}

// The caption label sizes itself to its text; once wrapping it keeps its width.
void TFormZvProgressBar::AutoSizeCaption() {
  QLabel *label = cxLabelProgressBar;
  // Once wrapping, the width is kept and only the height follows the text.
  if (label->wordWrap())
    label->resize(label->width(), label->heightForWidth(label->width()));
  else
    label->resize(label->sizeHint());
}

void TFormZvProgressBar::CenterCaption() {
  // The vertical offset is half the body height left over beside the caption.
  AlignLabel(cxLabelProgressBar, PanelBody, apTopCenter, 0,
             HalfToEven(PanelBody->height() - cxLabelProgressBar->height()));
}

// The strip in the window's colour, with the dots of the latest frame.
void TFormZvProgressBar::PaintStrip(QPainter &ACanvas) {
  // The whole strip is filled on every paint, erasing the previous frame's dots.
  ACanvas.fillRect(PaintBoxProgress->rect(), FBackColor);
  ACanvas.setRenderHint(QPainter::Antialiasing);
  // Dots is empty while the bar shows, which leaves a plain strip.
  for (const TZvDot &dot : Animation->Frame().Dots) {
    ACanvas.setPen(dot.Pen);
    ACanvas.setBrush(dot.Brush);
    // An 8 px circle centred on the dot's point.
    ACanvas.drawEllipse(QRect(dot.X - 4, dot.Y - 4, 8, 8));
  }
}
