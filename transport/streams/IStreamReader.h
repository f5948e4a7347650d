#pragma once
// The cache file of a cached stream, read piece by piece for a subscriber
// that joins late. ReadNext asks for the next piece; the reader appends it to
// its one buffer and hands that buffer to its callback later, never inside
// ReadNext (the callback's sends may ask for the next piece at once, inline,
// and a reader answering inside ReadNext would recurse once per piece). The
// callback takes the complete frames out of the buffer and leaves the rest,
// to which the next piece is appended.
//
// Pieces are handed over one at a time, in file order: the next call of the
// callback begins after the previous one has returned. At the end of the file
// a reader hands over nothing new, and so it does when it cannot read on: only
// the first ReadNext (starting the reader) may throw.

namespace oxasiolib {

class IStreamReader {
 public:
  virtual ~IStreamReader();
  virtual void ReadNext() = 0;
};

}  // namespace oxasiolib
