// The root of every error object the system raises. Errors are thrown by
// value and caught once, by the fatal-error report of the entry.
#pragma once

#include <utility>

#include "support/text/string.h"

namespace lzhdat {

class TException {
 public:
  virtual ~TException() = default;
  virtual String ToString() const = 0;

  // A line the report adds after the text: what the failure left behind.
  // Added on the way up by the one who knows it; the type stays.
  void AddNote(String note) { note_ = std::move(note); }
  const String& Note() const { return note_; }

 private:
  String note_;
};

// An error that is nothing but its text.
class TError : public TException {
 public:
  explicit TError(String text) : text_(std::move(text)) {}
  String ToString() const override { return text_; }

 private:
  String text_;
};

}  // namespace lzhdat
