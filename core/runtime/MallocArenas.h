#pragma once

#include <malloc.h>

namespace oxhelper {

// One malloc arena for every thread of the program: with an arena per thread,
// each kept the large buffers (a file's 1 MiB chunks and their packets) its
// thread had freed, and a download held some 35 MiB of freed memory over
// seven arenas; one arena also grew and shrank less often (the transfers ran
// faster). Called first in main, before the first thread starts.
inline void KeepOneMallocArena() { mallopt(M_ARENA_MAX, 1); }

}  // namespace oxhelper
