// The result of the record-stream decoder and of the record codecs it calls:
// the bytes a record took (more than 0), or 0 while the record is
// incomplete (the caller keeps the bytes and calls again with more), or a
// refusal and its reason. A record that is refused or incomplete changes
// nothing. The exported functions keep their own integer results: each maps
// a result back with Or(its refusal value). Internal to the library.
#ifndef QLSAVE_DECODERESULT_H_
#define QLSAVE_DECODERESULT_H_

namespace QLRecord {

// Why a record was refused. RefusalText names each in a log line.
enum class Refusal : unsigned char {
  kNone,
  kScanOnly,          // scan-only mode serves only length-finding calls
  kRecordNumber,      // the record number lies outside the store
  kNoRecord,          // no stored record to decode into
  kRecordBelowHead,   // a record's length is shorter than its head
  kBlockBelowHead,    // a block's length is shorter than its head
  kPastEnd,           // a value runs past the end of its record or block
  kItemCount,         // more items than their bytes can hold
  kQueueItems,        // an order queue of more than 50 items
  kFileRecord,        // a file record that does not decode
  kCodeEntry,         // a new-code entry that does not decode
  kNeverCompletes,    // a record still incomplete at the pending-bytes limit
  kNegativeMinute,    // a stored bar's minute comes out below 0
};

const char* RefusalText(Refusal why);

// One int, so that it costs what the bare number did: the length (0 for
// incomplete) or minus the refusal.
class DecodeResult {
 public:
  // A refusal: `return Refusal::kPastEnd;`.
  constexpr DecodeResult(Refusal why) : value_(-int(why)) {}
  static constexpr DecodeResult Took(int length) { return DecodeResult(length); }
  static constexpr DecodeResult Incomplete() { return DecodeResult(0); }

  // The record decoded: length() bytes were taken.
  constexpr bool done() const { return value_ > 0; }
  constexpr bool refused() const { return value_ < 0; }
  constexpr int length() const { return value_ > 0 ? value_ : 0; }
  constexpr Refusal reason() const { return value_ < 0 ? Refusal(-value_) : Refusal::kNone; }
  // The integer form: the length, 0, or `refusal`.
  constexpr int Or(int refusal) const { return value_ < 0 ? refusal : value_; }

 private:
  explicit constexpr DecodeResult(int value) : value_(value) {}

  int value_;
};

constexpr DecodeResult Took(int length) { return DecodeResult::Took(length); }
constexpr DecodeResult kIncomplete = DecodeResult::Incomplete();

}  // namespace QLRecord

#endif  // QLSAVE_DECODERESULT_H_
