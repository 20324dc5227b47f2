// Reading thousands of rows whose decoding costs more than stepping through
// them: the calling thread steps the statement and copies each row out in
// batches; decoding threads prepare whole batches side by side and hand
// their rows on strictly in row order. A reading that ends within its first
// batch never starts a thread.
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/thread.h"
#include "app/store/sqlite.h"

namespace zuvod::db {

namespace pipeline_detail {

inline constexpr std::size_t kBatchRows = 256;
inline constexpr std::size_t kBatches = 6;
inline constexpr unsigned kMostDecoders = 2;

template <class Slot>
struct Batch {
  std::vector<Slot> slots;  // grows to kBatchRows as rows come, then kept
  std::size_t used = 0;
  std::uint64_t seq = 0;
  // The first row that did not prepare, with its failure.
  std::size_t failed_at = 0;
  std::optional<AppError> failure;
};

// The batches between the threads. Full ones are taken in the order they
// were filled; their rows go on only in that order (one turn per batch);
// handed-on ones come back to be filled again. The first failure met on a
// turn ends the reading for every thread.
template <class Slot>
class Channel {
 public:
  void push_full(Batch<Slot>* batch) {
    {
      std::lock_guard lock(mutex_);
      batch->seq = filled_++;
      full_.push_back(batch);
    }
    changed_.notify_all();
  }
  void push_empty(Batch<Slot>* batch) {
    {
      std::lock_guard lock(mutex_);
      empty_.push_back(batch);
    }
    changed_.notify_all();
  }
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }
  void fail(AppError error) {
    {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::move(error);
    }
    changed_.notify_all();
  }

  // The oldest full batch; none once the reading failed, or the reader
  // finished and every batch was taken.
  Batch<Slot>* take_full() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !full_.empty() || finished_ || failure_; });
    if (failure_ || full_.empty()) return nullptr;
    Batch<Slot>* batch = full_.front();
    full_.pop_front();
    return batch;
  }
  // A batch to fill again; none once the reading failed.
  Batch<Slot>* take_empty() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !empty_.empty() || failure_; });
    if (failure_) return nullptr;
    Batch<Slot>* batch = empty_.back();
    empty_.pop_back();
    return batch;
  }
  // Waits until the batch's rows are next to go on; false once the reading failed.
  bool wait_turn(const Batch<Slot>& batch) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return turn_ == batch.seq || failure_; });
    return !failure_;
  }
  void end_turn(Batch<Slot>* batch) {
    {
      std::lock_guard lock(mutex_);
      ++turn_;
      empty_.push_back(batch);
    }
    changed_.notify_all();
  }
  std::optional<AppError> failure() && { return std::move(failure_); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch<Slot>*> full_, empty_;
  std::uint64_t filled_ = 0, turn_ = 0;
  bool finished_ = false;
  std::optional<AppError> failure_;
};

// Fills `batch` from the statement's next rows; false once the statement is
// done or failed (the failure is kept in `failure`).
template <class Slot, class Copy>
bool fill(sqlite::Statement& st, Copy& copy, Batch<Slot>& batch, std::optional<AppError>& failure) {
  batch.used = 0;
  while (batch.used < kBatchRows) {
    auto row = st.step();
    if (!row) {
      failure = std::move(row).error();
      return false;
    }
    if (!*row) return false;
    if (batch.used == batch.slots.size()) batch.slots.emplace_back();
    if (AppStatus copied = copy(std::as_const(st), batch.slots[batch.used]); !copied) {
      failure = std::move(copied).error();
      return false;
    }
    ++batch.used;
  }
  return true;
}

// Runs `step` and turns what it throws into a failure of the row rather
// than of the thread.
template <class Step>
AppStatus guarded(Step&& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    return err_of(AppError::invalid(e.what()));
  }
}

// Prepares the batch's rows until one fails (remembered in the batch).
template <class Slot, class Context, class Prepare>
void prepare_batch(Context& context, Prepare& prepare, Batch<Slot>& batch) {
  batch.failure.reset();
  for (std::size_t i = 0; i < batch.used; ++i) {
    AppStatus prepared = guarded([&] { return prepare(context, batch.slots[i]); });
    if (!prepared) {
      batch.failed_at = i;
      batch.failure = std::move(prepared).error();
      return;
    }
  }
}

// Hands the prepared rows on in order, up to the first that did not prepare.
template <class Slot, class Deliver>
AppStatus deliver_batch(Deliver& deliver, Batch<Slot>& batch) {
  const std::size_t ready = batch.failure ? batch.failed_at : batch.used;
  for (std::size_t i = 0; i < ready; ++i) TRY(guarded([&] { return deliver(batch.slots[i]); }));
  if (batch.failure) return err_of(std::move(*batch.failure));
  return {};
}

// Reads and decodes on this thread alone, from `batch` as filled (`more`
// when the statement has rows left) to the end.
template <class Slot, class Context, class Copy, class Prepare, class Deliver>
AppStatus in_this_thread(sqlite::Statement& st, Copy& copy, Prepare& prepare, Deliver& deliver, Batch<Slot>& batch,
                         bool more, std::optional<AppError>& read_failure) {
  Context context;
  for (;;) {
    prepare_batch(context, prepare, batch);
    TRY(deliver_batch(deliver, batch));
    if (!more) break;
    more = fill(st, copy, batch, read_failure);
  }
  if (read_failure) return err_of(std::move(*read_failure));
  return {};
}

}  // namespace pipeline_detail

// Every remaining row of `st`: copy(st, slot) fills a slot from the current
// row on this thread; prepare(context, slot) does the costly, independent
// part of decoding it, on a decoding thread with a Context of its own;
// deliver(slot) then uses it, row after row in order, one thread at a time.
// The first failure in row order ends the reading and is returned; no row
// after it is delivered.
template <class Slot, class Context, class Copy, class Prepare, class Deliver>
AppStatus pipelined_rows(sqlite::Statement& st, Copy&& copy, Prepare&& prepare, Deliver&& deliver) {
  using namespace pipeline_detail;
  std::array<Batch<Slot>, kBatches> batches;
  std::optional<AppError> read_failure;
  const bool more = fill(st, copy, batches[0], read_failure);
  if (!more) return in_this_thread<Slot, Context>(st, copy, prepare, deliver, batches[0], false, read_failure);

  Channel<Slot> channel;
  auto decoding = [&] {
    Context context;
    while (Batch<Slot>* batch = channel.take_full()) {
      prepare_batch(context, prepare, *batch);
      if (!channel.wait_turn(*batch)) return;
      if (AppStatus delivered = deliver_batch(deliver, *batch); !delivered) {
        channel.fail(std::move(delivered).error());
        return;
      }
      channel.end_turn(batch);
    }
  };
  // However the reading ends, the decoders are told and waited for before
  // the batches go.
  struct Decoders {
    Channel<Slot>& channel;
    std::vector<std::thread> threads;
    void join() {
      channel.finish();
      for (auto& t : threads)
        if (t.joinable()) t.join();
    }
    ~Decoders() { join(); }
  } decoders{channel, {}};
  const unsigned cores = std::max(std::thread::hardware_concurrency(), 2U);
  for (unsigned i = 0; i < std::min(kMostDecoders, cores - 1); ++i) {
    auto decoder = threads::start(decoding);
    if (!decoder) break;  // fewer decoders, or none
    decoders.threads.push_back(std::move(decoder).value());
  }
  if (decoders.threads.empty())
    return in_this_thread<Slot, Context>(st, copy, prepare, deliver, batches[0], true, read_failure);

  channel.push_full(&batches[0]);
  for (std::size_t i = 1; i < kBatches; ++i) channel.push_empty(&batches[i]);
  while (Batch<Slot>* batch = channel.take_empty()) {
    const bool rows_left = fill(st, copy, *batch, read_failure);
    channel.push_full(batch);
    if (!rows_left) break;
  }
  decoders.join();
  // The decoders only saw rows before any row the reader failed on.
  if (auto failure = std::move(channel).failure()) return err_of(std::move(*failure));
  if (read_failure) return err_of(std::move(*read_failure));
  return {};
}

}  // namespace zuvod::db
