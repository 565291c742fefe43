// The speaker: tune strings and tones, the tone queue, and the player that
// works the queue off on the grid of sound units (1/32 clock tick) while the
// program goes on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "platform/source_location.h"

namespace drills {

class Console;

// One queued tone: the divisor sounds for sound_units, then silent_units of
// silence follow.
struct ToneEntry {
  uint16_t divisor;
  uint32_t sound_units;
  uint16_t silent_units;
};

enum class Articulation { normal, legato, staccato };

// A whole note is four beats: at a tempo of T beats a minute it lasts 240/T
// seconds, about 139826 / T units. The tunes are timed from the figure
// 139825, one unit shorter, with the remainder of the division dropped.
inline constexpr int whole_note_units_at_one_beat_a_minute = 139825;

// The tune settings, kept from one play to the next.
struct TuneState {
  int tempo = 120;
  int whole_units = whole_note_units_at_one_beat_a_minute / 120;
  int note_length = 4;
  int octave = 4;
  Articulation articulation = Articulation::normal;
  bool background_play = false;
};

enum class PlayerState : uint8_t { stopped, running, idle };

namespace detail {

// The tone queue: a single-producer single-consumer ring.
//
// Who writes what: the program thread alone pushes (it writes a slot, then
// publishes tail_ with release); the player alone takes and drops (it reads
// a slot after acquiring tail_, then publishes head_ with release, which
// hands the slot back to the program). Positions count up for the whole run
// and never wrap in practice (64 bits); the slot is the position mod 256.
class ToneQueue {
 public:
  // The queue the programs were written for: a tune of up to 256 notes is
  // queued without making the program wait.
  static constexpr uint32_t capacity = 256;

  // Program thread.
  bool full() const {
    return tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_acquire) >= capacity;
  }
  // The caller has checked full().
  void push(const ToneEntry& entry);
  uint64_t tail() const { return tail_.load(std::memory_order_relaxed); }

  // Player thread.
  bool has_entries() const;
  bool pop(ToneEntry& entry);
  // Drops every entry before position `end` that has not been taken.
  void drop_before(uint64_t end);
  uint64_t head() const { return head_.load(std::memory_order_relaxed); }

 private:
  std::array<ToneEntry, capacity> slots_{};
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
};

// What the program's waits read of the player, packed into one 64-bit word
// so a waiter sees the queue position and the units left of the same unit:
// bits 0-31 units left in the part now playing (counting the unit now
// beginning), bits 32-33 the state, bits 34-63 the head position mod 2^30.
struct PlayerSnapshot {
  uint32_t units_left = 0;
  PlayerState state = PlayerState::stopped;
  uint32_t head = 0;  // mod 2^30

  static constexpr uint64_t head_mask = (uint64_t{1} << 30) - 1;
  uint64_t pack() const {
    return uint64_t{units_left} | uint64_t{static_cast<uint8_t>(state)} << 32 | (head & head_mask) << 34;
  }
  static PlayerSnapshot unpack(uint64_t word) {
    return {static_cast<uint32_t>(word), static_cast<PlayerState>((word >> 32) & 3), static_cast<uint32_t>(word >> 34)};
  }
  // Entries queued behind the part now playing, given the producer's tail.
  uint32_t queued(uint64_t tail) const { return static_cast<uint32_t>((tail - head) & head_mask); }
};

}  // namespace detail

// Threads: play, tone, append and finish run on the program thread;
// advance_unit runs on whichever thread drives the unit clock (the audio
// callback on a real device). advance_unit never blocks and allocates
// nothing. The two share only the queue, the snapshot and the two request
// flags below; every other member belongs to one side, as marked.
class Speaker final : public SoundSource {
 public:
  using Where = SourceLocation;

  // Attaches itself to the console (the bell character, program end) and to
  // the console's platform (the unit clock).
  explicit Speaker(Console& console);
  ~Speaker() override;
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  void play(std::string_view tune, Where where = Where::current());
  void tone(int frequency, double duration, Where where = Where::current());

  // Appends one entry; waits while the queue is full.
  void append(const ToneEntry& entry);
  // Program end: waits until everything queued has played, then stops the
  // player and releases the generator. Safe to call more than once.
  void finish();

  const TuneState& tune_state() const { return tune_; }
  // The player as the program's waits see it.
  detail::PlayerSnapshot snapshot() const {
    return detail::PlayerSnapshot::unpack(snapshot_.load(std::memory_order_acquire));
  }
  // Entries queued and not yet taken by the player.
  uint32_t queued() const { return snapshot().queued(queue_.tail()); }

  uint16_t advance_unit(uint64_t unit) override;

 private:
  void next_part(uint64_t unit);
  bool take_next(uint64_t unit);
  void stop_before(uint64_t end);
  void publish();

  // Program thread.
  Console& console_;
  Platform& platform_;
  TuneState tune_;

  // Shared.
  detail::ToneQueue queue_;
  std::atomic<uint64_t> snapshot_{detail::PlayerSnapshot{}.pack()};
  // tone(f, 0): 1 + the queue's tail at the call; the player drops what was
  // queued before it at the next tick boundary. 0: no request.
  std::atomic<uint64_t> stop_request_{0};
  // finish(): release the generator once the player is idle.
  std::atomic<bool> release_request_{false};

  // Player thread.
  PlayerState state_ = PlayerState::stopped;
  uint16_t divisor_ = 0;     // sounds during the unit now beginning
  uint32_t units_left_ = 0;  // in the current part, counting this unit
  ToneEntry current_{};      // the entry now playing
  bool has_entry_ = false;   // false in the start-up unit and when idle
  uint64_t entry_position_ = 0;
  bool silent_to_come_ = false;
  int idle_boundaries_ = 0;  // tick boundaries passed while idle
};

}  // namespace drills
