#include "platform/forms/ZvAccessibleBar.h"

#include <QAccessibleWidget>
#include <QWidget>
#include <mutex>

namespace {
class TAccessibleBar : public QAccessibleWidget, public QAccessibleValueInterface {
public:
  TAccessibleBar(QWidget *AWidget, const TZvBarValue &AValue)
      : QAccessibleWidget(AWidget, QAccessible::ProgressBar), FValue(AValue) {}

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

  QVariant currentValue() const override { return FValue.BarPosition(); }
  void setCurrentValue(const QVariant &) override {} // shown, not set by the user
  QVariant maximumValue() const override { return FValue.BarMax(); }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return 0.0; }

private:
  double Share() const { return FValue.BarMax() > 0 ? FValue.BarPosition() / FValue.BarMax() : 0; }
  const TZvBarValue &FValue;
};

// Asked with each class name of the object's, most derived first: a bar
// answers at its own.
QAccessibleInterface *BarFactory(const QString &, QObject *AObject) {
  auto *widget = qobject_cast<QWidget *>(AObject);
  const auto *value = dynamic_cast<const TZvBarValue *>(AObject);
  return widget && value ? new TAccessibleBar(widget, *value) : nullptr;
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
