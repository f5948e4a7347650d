#pragma once
// What a transfer reports about itself to its status handler.

#include <cstdint>

namespace oxdatatransceiver {

enum class TransferStatusEvent : std::int32_t {
  // The transfer was started.
  Started = 1,
  // An item (a file, or the one block of a data transfer) begins.
  ItemStarted = 2,
  // Acknowledged bytes were added to the progress.
  Progress = 3,
  // Aborted by either side, or because the data could not be read.
  Aborted = 4,
  // The current item was completely sent and acknowledged, or received.
  Completed = 5,
  // The item is transferred again from its beginning.
  ItemRestarted = 6,
  // The owner cancelled the current item.
  ItemCanceled = 7,
  // Finished or closed with nothing left to acknowledge.
  Closed = 8,
};

}  // namespace oxdatatransceiver
