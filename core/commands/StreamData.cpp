/*
 * Chooses the buffer class for a compression setting and loads whole files into such a buffer.
 */
#include "core/commands/StreamData.h"

#include "core/commands/AdaptiveStreamData.h"
#include "core/commands/StreamDataBase.h"
#include "core/commands/StreamDataZLib.h"
#include "core/runtime/CException.h"
#include "core/runtime/StringConversion.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace oxhelper {

std::shared_ptr<IStreamData> CreateStreamData(std::uint32_t direction, std::uint32_t compression, bool adaptive) {
  if (compression == StreamCompression_Plain) return std::make_shared<StreamDataBase>();
  // Plain is already handled, so this turns away 0 and everything above 8.
  if (compression < StreamCompression_Level9 || compression > StreamCompression_Stored) return nullptr;
  // The adaptive buffer is not given the direction, so the flag takes precedence over it.
  if (adaptive) return std::make_shared<AdaptiveStreamData>(compression);
  return std::make_shared<StreamDataZLib>(direction, compression);
}

void ReadDataFromFile(IStreamData& buffer, const std::wstring& path) {
  const std::string utf8Path = WStringToString(path);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(utf8Path.c_str(), "rb"), &std::fclose);
  if (!file) {
    // Saved at once, because building the message may call functions that change errno.
    const int error = errno;
    throw CException("ReadDataFromFile(): failed to open '" + utf8Path + "' with error " + std::to_string(error));
  }
  std::uint8_t block[10000];
  for (;;) {
    const std::size_t got = std::fread(block, 1, sizeof block, file.get());
    if (got != 0) buffer.AppendData(block, static_cast<std::uint32_t>(got), false);
    // A short block marks the end. A file of exactly 20000 bytes needs a third read, which gives 0
    // and appends nothing.
    if (got < sizeof block) break;
  }
  file.reset();
  if (buffer.IsEmpty()) throw CException("ReadDataFromFile(): empty file");
  buffer.Flush();
}

std::uint64_t GetSupportedStreamCompression() { return 0; }

}  // namespace oxhelper
