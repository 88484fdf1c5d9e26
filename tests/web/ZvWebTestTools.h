#pragma once
// Helpers of the web tests: running a reference tool on bytes, and peer
// server processes.
#include "tests/common/ZvLoopbackPorts.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Debian's python3 (a fresh machine has it); any other on the PATH otherwise.
inline QString Python() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                           : QStringLiteral("python3");
}

// AProgram's standard output for AInput on its standard input; the test
// fails when the tool does not end well.
inline QByteArray RunTool(const QString &AProgram, const QStringList &AArguments, const QByteArray &AInput = {}) {
  QProcess process;
  process.start(AProgram, AArguments);
  if (!process.waitForStarted())
    qFatal("cannot start %s", qPrintable(AProgram));
  process.write(AInput);
  process.closeWriteChannel();
  process.waitForFinished(60000);
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    qFatal("%s failed: %s", qPrintable(AProgram), process.readAllStandardError().constData());
  return process.readAllStandardOutput();
}

// Python's gzip module: one member with no name and modification time zero.
inline QByteArray PythonGzip(const QByteArray &AData) {
  return RunTool(Python(),
                 {QStringLiteral("-c"), QStringLiteral("import gzip,sys; sys.stdout.buffer.write("
                                                       "gzip.compress(sys.stdin.buffer.read(), mtime=0))")},
                 AData);
}

// True once something accepts connections on APort (the child may still be starting).
inline bool WaitListening(quint16 APort, QProcess &AServer) {
  for (int attempt = 0; attempt < 200 && AServer.state() != QProcess::NotRunning; ++attempt) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(APort);
    const bool up = ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(s);
    if (up)
      return true;
    AServer.waitForFinished(25); // a short wait that ends early if the server dies
  }
  return false;
}

// A child server process, stopped by the destructor.
struct TServerProcess {
  QProcess Process;
  quint16 Port = ClosedLoopbackPort(); // free when probed
  ~TServerProcess() {
    Process.kill();
    Process.waitForFinished();
  }
};

// PHP's built-in server running tools/service/echo_multipart.php.
struct TPhpEchoServer : TServerProcess {
  TPhpEchoServer() {
    Process.start(QStringLiteral("php"), {QStringLiteral("-S"), QStringLiteral("127.0.0.1:%1").arg(Port),
                                          qEnvironmentVariable("ZV_SOURCE_DIR") +
                                              QStringLiteral("/tools/service/echo_multipart.php")});
  }
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1/echo").arg(Port); }
};
