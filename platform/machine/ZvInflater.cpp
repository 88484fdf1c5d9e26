/*
 * Wraps one zlib inflate stream per object. The constructor picks the window bits for the format
 * and starts zlib. SetInput hands zlib the caller's buffer, and each Inflate call fills an output
 * buffer and maps zlib's return code to a TStep. Reset reuses the allocated state for the next
 * stream, and TEnd ends zlib before it frees the struct.
 */
#include "platform/machine/ZvInflater.h"

#include <new>
#include <zlib.h>

namespace {
int WindowBits(TZvInflater::TFormat AFormat) {
  switch (AFormat) {
  // Negative window bits tell zlib the data has no header and no check value.
  case TZvInflater::RawDeflate: return -MAX_WBITS;
  case TZvInflater::ZlibStream: return MAX_WBITS;
  case TZvInflater::GzipMember: return 16 + MAX_WBITS; // header, CRC-32 and length checked
  }
  // Reached only for a value outside the enum; it falls back to the zlib format.
  return MAX_WBITS;
}
} // namespace

void TZvInflater::TEnd::operator()(z_stream_s *AStream) const {
  inflateEnd(AStream);
  delete AStream;
}

TZvInflater::TZvInflater(TFormat AFormat) {
  auto stream = std::make_unique<z_stream>();
  // With fixed, valid arguments zlib fails to start only for want of memory.
  if (inflateInit2(stream.get(), WindowBits(AFormat)) != Z_OK)
    throw std::bad_alloc();
  // The stream moves into FStream only after inflateInit2 succeeds, so TEnd never runs inflateEnd
  // on a stream that never started; on failure the plain unique_ptr deletes it.
  FStream.reset(stream.release());
}

void TZvInflater::Reset() {
  inflateReset(FStream.get());
  SetInput(nullptr, 0);
}

void TZvInflater::SetInput(const char *AData, qsizetype ASize) {
  FStream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(AData));
  // zlib counts bytes in uInt, which is why the header limits ASize to less than 4 GiB.
  FStream->avail_in = uInt(ASize);
}

qsizetype TZvInflater::InputLeft() const { return FStream->avail_in; }

TZvInflater::TStep TZvInflater::Inflate(char *AOut, qsizetype ASize, qsizetype &AWritten) {
  FStream->next_out = reinterpret_cast<Bytef *>(AOut);
  FStream->avail_out = uInt(ASize);
  const int rc = inflate(FStream.get(), Z_NO_FLUSH);
  // The count is what zlib took from avail_out; e.g. ASize 4096 with 1000 left gives 3096.
  AWritten = ASize - FStream->avail_out;
  switch (rc) {
  case Z_OK: return More;
  case Z_STREAM_END: return End;
  // Z_BUF_ERROR means no progress was possible, and it counts as Truncated only when all input is
  // used up.
  case Z_BUF_ERROR: return FStream->avail_in == 0 ? Truncated : Damaged;
  default: return Damaged;
  }
}

QString TZvInflater::Damage() const { return QString::fromLatin1(FStream->msg); }
