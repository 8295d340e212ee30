// A log destination for tests that keeps what it is given.

#pragma once

#include <plat/LogSrc.h>

#include <mutex>
#include <string>
#include <vector>

namespace plat::test {

// Strings are copied, so records outlive the caller's buffers. == lets EXPECT_EQ compare whole
// records.
struct LogRecord {
  int level;
  std::string source;
  std::string text;
  bool operator==(const LogRecord&) const = default;
};

// The LogDest base registers the destination under its name, which settings and LogDest::find use.
class CollectDest : public LogDest {
 public:
  explicit CollectDest(const char* name) : LogDest(name) {}

  void write(int level, const char* sourceName, const char* text) override {
    // Writers on several threads reach the same destination, so appends are serialized.
    std::lock_guard<std::mutex> g(mutex_);
    records_.push_back({level, sourceName, text});
  }
  // Returning false makes the destination refuse messages. The tests expect such messages to be
  // held.
  bool isEnabled() override { return enabled; }

  // Hands over everything collected so far. Tests rely on each call returning only what arrived
  // since the previous one.
  std::vector<LogRecord> take() {
    std::lock_guard<std::mutex> g(mutex_);
    return std::move(records_);
  }
  std::vector<std::string> takeTexts() {
    std::vector<std::string> texts;
    for (LogRecord& r : take())
      texts.push_back(std::move(r.text));
    return texts;
  }

  bool enabled = true;

 private:
  std::mutex mutex_;
  std::vector<LogRecord> records_;
};

}  // namespace plat::test
