#pragma once
// zlib's inflater for one format, used stream after stream (its window is
// allocated once). Damaged or cut-short data is an answer of Inflate, never
// an error: each caller words it for its own user. Only making an inflater
// fails, for lack of memory, as any allocation does: std::bad_alloc.
#include <QString>
#include <memory>

struct z_stream_s;

class TZvInflater {
public:
  enum TFormat { RawDeflate, ZlibStream, GzipMember };
  enum TStep {
    More,      // call again, with more input once InputLeft() is 0
    End,       // the stream ended; input after it is left unused
    Truncated, // no progress without more input: with none left, the stream is cut short
    Damaged    // no stream of the format, or no memory for the window (Damage() may say why)
  };

  explicit TZvInflater(TFormat AFormat);

  // Ready for the next stream of the same format, with no input.
  void Reset();
  // The input to inflate; it stays the caller's and must outlive its use.
  // ASize: less than 4 GiB.
  void SetInput(const char *AData, qsizetype ASize);
  qsizetype InputLeft() const;
  // Inflates into AOut, at most ASize bytes (less than 4 GiB); AWritten:
  // how many it wrote.
  TStep Inflate(char *AOut, qsizetype ASize, qsizetype &AWritten);
  // zlib's words for the damage; empty when it gave none.
  QString Damage() const;

private:
  struct TEnd {
    void operator()(z_stream_s *AStream) const;
  };
  std::unique_ptr<z_stream_s, TEnd> FStream;
};
