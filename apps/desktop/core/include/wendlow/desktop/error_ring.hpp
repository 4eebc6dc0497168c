#pragma once
// The newest warnings and errors of this run, kept in memory for the window's error list. Fed by
// the logging pipeline with what passed the log filter; read and emptied by the UI commands.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace wendlow::desktop {

struct ErrorEntry {
  std::string level;    // "WARN" or "ERROR"
  std::string message;  // the event's message; its other fields are not kept
  bool operator==(const ErrorEntry&) const = default;
};

// At most kCapacity entries, oldest first; one mutex guards them. Nothing logs while holding it.
class ErrorRing {
 public:
  static constexpr std::size_t kCapacity = 32;

  // Appends `entry`, dropping the oldest one first when kCapacity are held.
  void push(ErrorEntry entry);
  // Copies of the entries, oldest first.
  std::vector<ErrorEntry> entries() const;
  // Copies of at most `limit` entries, newest first.
  std::vector<ErrorEntry> newest(std::size_t limit) const;
  // Removes every entry.
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<ErrorEntry> entries_;
};

}  // namespace wendlow::desktop
