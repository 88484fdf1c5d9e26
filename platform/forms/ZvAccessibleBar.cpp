#include "platform/forms/ZvAccessibleBar.h"

#include "platform/forms/AdvProgressBar.h"
#include "platform/forms/cxProgressBar.h"

#include <QAccessibleWidget>
#include <mutex>

namespace {
template <class TBar> class TAccessibleBar : public QAccessibleWidget, public QAccessibleValueInterface {
public:
  explicit TAccessibleBar(TBar *ABar) : QAccessibleWidget(ABar, QAccessible::ProgressBar) {}

  void *interface_cast(QAccessible::InterfaceType AType) override {
    if (AType == QAccessible::ValueInterface)
      return static_cast<QAccessibleValueInterface *>(this);
    return QAccessibleWidget::interface_cast(AType);
  }
  // The value as text too ("42 %"), for readers that read names and values only.
  QString text(QAccessible::Text AText) const override {
    if (AText == QAccessible::Value)
      return QStringLiteral("%1 %").arg(qRound(Share() * 100));
    return QAccessibleWidget::text(AText);
  }

  QVariant currentValue() const override { return double(Bar()->Position()); }
  void setCurrentValue(const QVariant &) override {} // shown, not set by the user
  QVariant maximumValue() const override { return double(Bar()->Max()); }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 0.0; }

private:
  TBar *Bar() const { return static_cast<TBar *>(widget()); }
  double Share() const { return Bar()->Max() > 0 ? double(Bar()->Position()) / Bar()->Max() : 0; }
};

QAccessibleInterface *BarFactory(const QString &AClassName, QObject *AObject) {
  if (AClassName == QLatin1String(TcxProgressBar::staticMetaObject.className()))
    return new TAccessibleBar<TcxProgressBar>(static_cast<TcxProgressBar *>(AObject));
  if (AClassName == QLatin1String(TAdvProgressBar::staticMetaObject.className()))
    return new TAccessibleBar<TAdvProgressBar>(static_cast<TAdvProgressBar *>(AObject));
  return nullptr;
}
} // namespace

void RegisterAccessibleBars() {
  static std::once_flag registered;
  std::call_once(registered, [] { QAccessible::installFactory(BarFactory); });
}

void NotifyBarValue(QWidget *ABar, double AValue) {
  if (!QAccessible::isActive())
    return;
  QAccessibleValueChangeEvent event(ABar, AValue);
  QAccessible::updateAccessibility(&event);
}
