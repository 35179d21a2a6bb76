// Collects the glog lines written while it is alive, for tests in which a log
// line is the behaviour.
#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

namespace quarn {
namespace test {

class LogCapture : public google::LogSink {
 public:
  LogCapture() { google::AddLogSink(this); }
  ~LogCapture() override { google::RemoveLogSink(this); }

  void send(google::LogSeverity severity, const char* full_filename, const char* /*base_filename*/,
            int /*line*/, const struct ::tm* /*tm_time*/, const char* message,
            size_t message_len) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(Line{severity, full_filename, std::string(message, message_len)});
  }

  struct Line {
    google::LogSeverity severity;
    std::string file;
    std::string text;
  };
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace test
}  // namespace quarn
