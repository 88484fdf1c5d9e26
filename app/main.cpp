#include "app/OrvaltoMainForm.h"
#include "app/ZvStartup.h"
#include "platform/ZvApplication.h"
#include "platform/ZvStyleManager.h"

#include <QApplication>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const TZvStartup startup;

  Application().Initialize();
  // Without the style the program goes on with the default look.
  TStyleManager::TrySetStyle(QStringLiteral("Charcoal Dark Slate"));

  TMainFormDownloadSetup form;
  Application().SetMainForm(&form);
  form.show();
  return app.exec();
}
