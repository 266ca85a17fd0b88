/*
 * Names each refusal of the record decoder in a fixed text for a log line, one case per
 * enumerator.
 */
#include "QLSave/DecodeResult.h"

namespace QLRecord {

const char* RefusalText(Refusal why) {
  switch (why) {
    case Refusal::kNone:
      // kNone is not a refusal, but a result that was not refused still gets a text.
      return "not refused";
    case Refusal::kScanOnly:
      return "scan-only mode refuses a storing call";
    case Refusal::kRecordNumber:
      return "record number outside the store";
    case Refusal::kNoRecord:
      return "no stored record to decode into";
    case Refusal::kRecordBelowHead:
      return "record length shorter than its head";
    case Refusal::kBlockBelowHead:
      return "block length shorter than its head";
    case Refusal::kPastEnd:
      return "value past the end of its record or block";
    case Refusal::kItemCount:
      return "more items than their bytes can hold";
    case Refusal::kQueueItems:
      return "order queue of more than 50 items";
    case Refusal::kFileRecord:
      return "file record does not decode";
    case Refusal::kCodeEntry:
      return "new-code entry does not decode";
    case Refusal::kNeverCompletes:
      return "record still incomplete at the pending-bytes limit";
    case Refusal::kNegativeMinute:
      return "bar minute below 0";
  }
  // Reached only by a Refusal holding a value outside the enumerators, as a cast from an
  // out-of-range number can give.
  return "unknown refusal";
}

}  // namespace QLRecord
