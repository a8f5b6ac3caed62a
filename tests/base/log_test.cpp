/*
 * Each logging call adds one line to the capture, made of a level word and the message, and
 * control or bidi characters inside a logged value are written as visible escapes, so they cannot
 * start a forged line. Valid UTF-8 passes through unchanged.
 */
#include "sf/base/log.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.hpp"

namespace {

TEST(Log, ValuesFromOutsideCannotForgeLinesOrDriveTheTerminal) {
    sf::test::LogCapture capture("tests::log");
    const std::string name = "Evil\n[2026-01-01T00:00:00Z error sailingFireflies] forged\x1b]0;title\x07\xE2\x80\xAEtxt";
    sf::base::logger("tests::log")->warn("extensions: {} network rules from {}", 3, name);
    sf::base::logger("tests::log")->info("B\xC3\xBC" "cher, \xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(capture.text(),
              "warning extensions: 3 network rules from Evil\\n[2026-01-01T00:00:00Z error sailingFireflies] "
              "forged\\u{1b}]0;title\\u{7}\\u{202e}txt\n"
              "info B\xC3\xBC" "cher, \xE6\x97\xA5\xE6\x9C\xAC\n");
}

}  // namespace
