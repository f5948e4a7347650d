#pragma once
// Owners of one zlib stream state each: a deflater at the level and strategy of
// a stream compression, or an inflater. The state is ended on destruction.

#include <zlib.h>

#include <cstdint>

namespace oxhelper {

class ZStream {
 public:
  ZStream();
  virtual ~ZStream();
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;

  z_stream& Get() { return m_stream; }
  // True when zlib initialised the state.
  bool IsInitialized() const { return m_initialized; }

 protected:
  z_stream m_stream;
  bool m_initialized = false;
};

class ZStreamDeflate : public ZStream {
 public:
  // zlib level and strategy of a stream compression value (2-8); any other
  // value deflates at level 9.
  static void GetLevelAndStrategy(std::uint32_t compression, int& level, int& strategy);

  explicit ZStreamDeflate(std::uint32_t compression);
  ~ZStreamDeflate() override;
};

class ZStreamInflate : public ZStream {
 public:
  ZStreamInflate();
  ~ZStreamInflate() override;
};

}  // namespace oxhelper
