#pragma once
// Collects what one log target writes while the object lives, one "{level} {message}"
// line per record.

#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "sf/base/log.hpp"

namespace sf::test {

class LogCapture {
public:
    explicit LogCapture(std::string_view target)
        : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)), logger_(base::logger(target)) {
        sink_->set_pattern("%l %v");
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() { logger_->sinks().pop_back(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() {
        logger_->flush();
        return stream_.str();
    }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace sf::test
