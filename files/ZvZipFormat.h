#pragma once
// Records of the zip file format (PKWARE APPNOTE) as this archive class reads
// and writes them: 32-bit offsets and sizes only, no Zip64.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

inline constexpr quint32 ZipLocalSignature = 0x04034b50;
inline constexpr quint32 ZipCentralSignature = 0x02014b50;
inline constexpr quint32 ZipEndSignature = 0x06054b50;
inline constexpr quint32 Zip64LocatorSignature = 0x07064b50;
inline constexpr int ZipLocalHeaderSize = 30;
inline constexpr int ZipCentralHeaderSize = 46;
inline constexpr int ZipEndSize = 22;
inline constexpr quint16 ZipFlagEncrypted = 0x0001;
inline constexpr quint16 ZipFlagUtf8 = 0x0800;
inline constexpr quint16 ZipMethodStored = 0;
inline constexpr quint16 ZipMethodDeflate = 8;
inline constexpr quint8 ZipHostMsDos = 0;
inline constexpr quint8 ZipHostUnix = 3;

// One central-directory entry.
struct TZipHeader {
  quint16 MadeByVersion = 0;
  quint16 RequiredVersion = 0;
  quint16 Flag = 0;
  quint16 CompressionMethod = 0;
  quint16 ModifiedTime = 0;
  quint16 ModifiedDate = 0;
  quint32 CRC32 = 0;
  quint32 CompressedSize = 0;
  quint32 UncompressedSize = 0;
  quint16 DiskNumberStart = 0;
  quint16 InternalAttributes = 0;
  quint32 ExternalAttributes = 0;
  quint32 LocalHeaderOffset = 0;
  QByteArray FileName;   // as stored
  QByteArray ExtraField;
  QByteArray FileComment;
  QString Name;          // FileName decoded
};

struct TZipEndRecord {
  quint16 DiskNumber = 0;
  quint16 CentralDirDisk = 0;
  quint16 EntriesOnDisk = 0;
  quint16 Entries = 0;
  quint32 CentralDirSize = 0;
  quint32 CentralDirOffset = 0;
  QByteArray Comment;
};

inline quint16 GetU16(const char *P) {
  return quint16(quint8(P[0]) | quint8(P[1]) << 8);
}
inline quint32 GetU32(const char *P) { return quint32(GetU16(P)) | quint32(GetU16(P + 2)) << 16; }
void PutU16(QByteArray &AOut, quint16 AValue);
void PutU32(QByteArray &AOut, quint32 AValue);

// Parses the central header at AData; returns its length, or 0 when the
// record is damaged or runs past AEnd.
qsizetype ParseCentralHeader(const char *AData, const char *AEnd, TZipHeader &AHeader);
void AppendCentralHeader(QByteArray &AOut, const TZipHeader &AHeader);
// The local header matching AHeader (no extra field).
QByteArray LocalHeaderBytes(const TZipHeader &AHeader);

// Finds the end record in the last bytes of a file (ATail holds the file's
// last ATail.size() bytes); returns its position within ATail, or -1.
qsizetype FindEndRecord(const QByteArray &ATail);
TZipEndRecord ParseEndRecord(const char *AData, const char *AEnd);
void AppendEndRecord(QByteArray &AOut, const TZipEndRecord &AEnd);

// MS-DOS date and time fields, in local time: AZone is the system's zone
// (QTimeZone::systemTimeZone(), looked up once; converting through it takes
// neither the C library's time-zone checks nor Qt's local-time lock). An
// invalid AZone converts through the C library's local time.
QDateTime DosToDateTime(quint16 ADate, quint16 ATime, const QTimeZone &AZone);
void DateTimeToDos(const QDateTime &ATime, quint16 &ADate, quint16 &ATimeOut);
