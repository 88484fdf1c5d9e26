/*
 * Helpers of the zip tests: a fresh test machine for each test function, Python's zipfile to write
 * and list archives, unzip and Python both to check one, and a snapshot of a host folder to
 * compare. Archives are written and checked on host paths, not C: paths.
 */
#include "ZvZipFixture.h"

#include "ZvTestFiles.h"
#include "ZvTestMachine.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

TZvZipTestDrive::TZvZipTestDrive() = default;
TZvZipTestDrive::~TZvZipTestDrive() = default;

// Each Start replaces the previous machine; Root is the host folder behind C:.
void TZvZipTestDrive::Start() {
  FMachine = std::make_unique<ZvTestMachine>();
  FRoot = FMachine->DriveRoot('C');
}

void TZvZipTestDrive::Stop() {
  // FMachine is null after this, so Machine() must not be called until the next Start.
  FMachine.reset();
  FRoot.clear();
}

TToolRun MakePythonArchive(const QString &AHostZip, const QStringList &AEntries) {
  // Each argument is split at its first '|': "a.txt|hi" gives an entry a.txt holding "hi"; an
  // argument without '|' gives an entry with empty content.
  return RunPython(QStringLiteral("import sys,zipfile\n"
                                  "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                  "    for s in sys.argv[2:]:\n"
                                  "        n, _, c = s.partition('|')\n"
                                  "        z.writestr(n, c)\n"),
                   QStringList{AHostZip} + AEntries);
}

QStringList PythonNames(const QString &AHostZip) {
  const TToolRun run = RunPython(QStringLiteral("import sys,zipfile\n"
                                                "for n in zipfile.ZipFile(sys.argv[1]).namelist():\n"
                                                "    sys.stdout.buffer.write(n.encode('utf-8') + b'\\n')\n"),
                                 {AHostZip});
  // One UTF-8 name per line; the final newline leaves an empty last item, which removeLast drops.
  // Output that is empty, as when Python fails, splits to a single empty item and so gives an
  // empty list.
  QStringList names = QString::fromUtf8(run.Out).split(QLatin1Char('\n'));
  names.removeLast();
  return names;
}

bool ArchiveTestsClean(const QString &AHostZip, QString &AReport) {
  // Both checks run whatever the first one found, so the report holds what each tool said.
  const TToolRun unzip = RunTool(QStringLiteral("unzip"), {QStringLiteral("-t"), AHostZip});
  const TToolRun python = RunPython(QStringLiteral("import sys,zipfile\n"
                                                   "r = zipfile.ZipFile(sys.argv[1]).testzip()\n"
                                                   "sys.exit(0 if r is None else 1)\n"),
                                    {AHostZip});
  // unzip's output goes in too, since it names the bad entries there.
  AReport = QString::fromLocal8Bit(unzip.Out + unzip.Err + python.Err);
  return unzip.Exit == 0 && python.Exit == 0;
}

// Keys are relative to AHostDir, e.g. "sub/" for a folder and "sub/a.txt" for a file; hidden and
// system entries are included.
QMap<QString, QByteArray> HostTree(const QString &AHostDir) {
  QMap<QString, QByteArray> tree;
  QDirIterator it(AHostDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  const QDir root(AHostDir);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    const QString rel = root.relativeFilePath(path);
    // A symbolic link to a folder gets no trailing "/" and is read like a file.
    if (info.isDir() && !info.isSymLink())
      tree.insert(rel + QLatin1Char('/'), QByteArray());
    else
      tree.insert(rel, ReadTestFile(path));
  }
  return tree;
}
