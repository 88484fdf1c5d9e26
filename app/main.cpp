#include "app/OrvaltoMainForm.h"
#include "app/ZvStartup.h"
#include "platform/forms/ZvApplication.h"
#include "platform/machine/ZvQuitSignals.h"
#include "platform/net/ZvCurlLibrary.h"
#include "platform/forms/ZvStyleManager.h"

#include <QApplication>
#include <csignal>
#include <optional>

int main(int argc, char **argv) {
  // Under a file-size limit a write past it then fails with EFBIG, which
  // every writer answers as a full disk, instead of killing the program.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication app(argc, argv);
  // Taken from when the window exists until the end of main, so that a
  // signal during the window's end or the shut-down steps does not kill them.
  std::optional<TZvQuitSignals> quitSignals;
  std::optional<TZvCurlPreload> curlPreload;
  const TZvStartup startup;
  try {
    Application().Initialize();
    // Without the style the program goes on with the default look.
    TStyleManager::TrySetStyle(QStringLiteral("Charcoal Dark Slate"));

    TMainFormDownloadSetup form;
    Application().SetMainForm(&form);
    // A signal to end closes the window, as its close box does: a running
    // download stops and leaves nothing behind, and the shut-down steps run.
    quitSignals.emplace([] {
      if (QWidget *window = Application().MainForm())
        window->close();
    });
    // The network library opens while the window is shown and painted. Its
    // loader holds the dynamic linker's lock for the whole load, and every
    // thread start, thread-local and plugin of the main thread needs that
    // lock: the start-up steps and the window's making (which starts Qt's
    // accessibility thread) come first, so that they never wait for it.
    curlPreload.emplace();
    form.show();
    return app.exec();
  } catch (const std::exception &E) {
    Application().ShowException(E);
    return 1;
  }
}
