/*
 * Reads and writes the byte layout of zip records: little-endian integer helpers, the central and
 * local headers, the end record, and the packing of MS-DOS dates and times. The parsers check
 * lengths against the end of their buffer before reading and return 0 or -1 on failure. The
 * writers put fields in the same order the parsers read them, so a parsed central header appended
 * again gives the same bytes. FindEndRecord locates the end record in a file's tail, and
 * ParseEndRecord then reads it from that position.
 */
#include "ZvZipFormat.h"

// Little-endian, low byte first: 0x1234 appends 0x34 then 0x12, the order GetU16 reads back.
void PutU16(QByteArray &AOut, quint16 AValue) {
  AOut.append(char(AValue & 0xff));
  AOut.append(char(AValue >> 8));
}

void PutU32(QByteArray &AOut, quint32 AValue) {
  PutU16(AOut, quint16(AValue & 0xffff));
  PutU16(AOut, quint16(AValue >> 16));
}

qsizetype ParseCentralHeader(const char *AData, const char *AEnd, TZipHeader &AHeader) {
  // The fixed part is checked first, so that the three length fields read next lie inside the
  // buffer.
  if (AEnd - AData < ZipCentralHeaderSize || GetU32(AData) != ZipCentralSignature)
    return 0;
  const qsizetype nameLen = GetU16(AData + 28);
  const qsizetype extraLen = GetU16(AData + 30);
  const qsizetype commentLen = GetU16(AData + 32);
  const qsizetype total = ZipCentralHeaderSize + nameLen + extraLen + commentLen;
  // The names, extra field and comment may still run past AEnd; then nothing is read and AHeader
  // stays as it was.
  if (AEnd - AData < total)
    return 0;
  AHeader.MadeByVersion = GetU16(AData + 4);
  AHeader.RequiredVersion = GetU16(AData + 6);
  AHeader.Flag = GetU16(AData + 8);
  AHeader.CompressionMethod = GetU16(AData + 10);
  AHeader.ModifiedTime = GetU16(AData + 12);
  AHeader.ModifiedDate = GetU16(AData + 14);
  AHeader.CRC32 = GetU32(AData + 16);
  AHeader.CompressedSize = GetU32(AData + 20);
  AHeader.UncompressedSize = GetU32(AData + 24);
  AHeader.DiskNumberStart = GetU16(AData + 34);
  AHeader.InternalAttributes = GetU16(AData + 36);
  AHeader.ExternalAttributes = GetU32(AData + 38);
  AHeader.LocalHeaderOffset = GetU32(AData + 42);
  const char *p = AData + ZipCentralHeaderSize;
  AHeader.FileName = QByteArray(p, nameLen);
  AHeader.ExtraField = QByteArray(p + nameLen, extraLen);
  AHeader.FileComment = QByteArray(p + nameLen + extraLen, commentLen);
  return total;
}

// The lengths are written from the byte arrays themselves, so they always match what follows the
// fixed part.
void AppendCentralHeader(QByteArray &AOut, const TZipHeader &AHeader) {
  PutU32(AOut, ZipCentralSignature);
  PutU16(AOut, AHeader.MadeByVersion);
  PutU16(AOut, AHeader.RequiredVersion);
  PutU16(AOut, AHeader.Flag);
  PutU16(AOut, AHeader.CompressionMethod);
  PutU16(AOut, AHeader.ModifiedTime);
  PutU16(AOut, AHeader.ModifiedDate);
  PutU32(AOut, AHeader.CRC32);
  PutU32(AOut, AHeader.CompressedSize);
  PutU32(AOut, AHeader.UncompressedSize);
  PutU16(AOut, quint16(AHeader.FileName.size()));
  PutU16(AOut, quint16(AHeader.ExtraField.size()));
  PutU16(AOut, quint16(AHeader.FileComment.size()));
  PutU16(AOut, AHeader.DiskNumberStart);
  PutU16(AOut, AHeader.InternalAttributes);
  PutU32(AOut, AHeader.ExternalAttributes);
  PutU32(AOut, AHeader.LocalHeaderOffset);
  AOut.append(AHeader.FileName);
  AOut.append(AHeader.ExtraField);
  AOut.append(AHeader.FileComment);
}

// The local header has no made-by version, comment or attributes, and its extra length is written
// as 0, so its size is 30 plus the name's length.
QByteArray LocalHeaderBytes(const TZipHeader &AHeader) {
  QByteArray out;
  out.reserve(ZipLocalHeaderSize + AHeader.FileName.size());
  PutU32(out, ZipLocalSignature);
  PutU16(out, AHeader.RequiredVersion);
  PutU16(out, AHeader.Flag);
  PutU16(out, AHeader.CompressionMethod);
  PutU16(out, AHeader.ModifiedTime);
  PutU16(out, AHeader.ModifiedDate);
  PutU32(out, AHeader.CRC32);
  PutU32(out, AHeader.CompressedSize);
  PutU32(out, AHeader.UncompressedSize);
  PutU16(out, quint16(AHeader.FileName.size()));
  PutU16(out, 0);
  out.append(AHeader.FileName);
  return out;
}

qsizetype FindEndRecord(const QByteArray &ATail) {
  // Search backwards: the record is followed only by its comment, which must
  // fit in what is left of the file.
  for (qsizetype pos = ATail.size() - ZipEndSize; pos >= 0; --pos) {
    const char *p = ATail.constData() + pos;
    // The comment-length test rejects a signature found inside entry data or inside a comment when
    // the length it claims would run past the file. In a 100-byte tail, a match at 78 fits only
    // with a comment of 0 bytes. A tail shorter than ZipEndSize skips the loop and gives -1.
    if (GetU32(p) == ZipEndSignature && pos + ZipEndSize + GetU16(p + 20) <= ATail.size())
      return pos;
  }
  return -1;
}

// AData must hold at least ZipEndSize bytes before AEnd, as a position from FindEndRecord does.
TZipEndRecord ParseEndRecord(const char *AData, const char *AEnd) {
  TZipEndRecord end;
  end.DiskNumber = GetU16(AData + 4);
  end.CentralDirDisk = GetU16(AData + 6);
  end.EntriesOnDisk = GetU16(AData + 8);
  end.Entries = GetU16(AData + 10);
  end.CentralDirSize = GetU32(AData + 12);
  end.CentralDirOffset = GetU32(AData + 16);
  // A damaged comment length is cut to the bytes actually there, rather than reading past AEnd.
  const qsizetype commentLen = qMin<qsizetype>(GetU16(AData + 20), AEnd - AData - ZipEndSize);
  end.Comment = QByteArray(AData + ZipEndSize, commentLen);
  return end;
}

void AppendEndRecord(QByteArray &AOut, const TZipEndRecord &AEnd) {
  PutU32(AOut, ZipEndSignature);
  PutU16(AOut, AEnd.DiskNumber);
  PutU16(AOut, AEnd.CentralDirDisk);
  PutU16(AOut, AEnd.EntriesOnDisk);
  PutU16(AOut, AEnd.Entries);
  PutU32(AOut, AEnd.CentralDirSize);
  PutU32(AOut, AEnd.CentralDirOffset);
  PutU16(AOut, quint16(AEnd.Comment.size()));
  AOut.append(AEnd.Comment);
}

QDateTime DosToDateTime(quint16 ADate, quint16 ATime, const QTimeZone &AZone) {
  // Year is 7 bits from 1980, month 4 bits, day 5 bits; the time keeps seconds in 2-second steps,
  // hence the doubling.
  QDate date(1980 + (ADate >> 9), (ADate >> 5) & 0x0f, ADate & 0x1f);
  QTime time(ATime >> 11, (ATime >> 5) & 0x3f, (ATime & 0x1f) * 2);
  // Out-of-range fields (month 0, hour 25) give an invalid date: fall back
  // to the earliest time the format can hold rather than refusing the entry.
  if (!date.isValid() || !time.isValid()) {
    date = QDate(1980, 1, 1);
    time = QTime(0, 0);
  }
  // Qt cannot read a zone that TZ names by its file's path; the C library,
  // which DateTimeToDos goes through as well, can.
  return AZone.isValid() ? QDateTime(date, time, AZone) : QDateTime(date, time, Qt::LocalTime);
}

void DateTimeToDos(const QDateTime &ATime, quint16 &ADate, quint16 &ATimeOut) {
  QDateTime t = ATime.toLocalTime();
  // The 7-bit year field spans 1980 to 1980 + 127 = 2107; times outside it are clamped to its
  // ends.
  if (t.date().year() < 1980)
    t = QDateTime(QDate(1980, 1, 1), QTime(0, 0));
  else if (t.date().year() > 2107)
    t = QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58));
  const QDate d = t.date();
  const QTime tm = t.time();
  ADate = quint16((d.year() - 1980) << 9 | d.month() << 5 | d.day());
  // A time of 13:45:31 packs to 13<<11 | 45<<5 | 15 = 28079; the odd second is dropped.
  ATimeOut = quint16(tm.hour() << 11 | tm.minute() << 5 | tm.second() / 2);
}
